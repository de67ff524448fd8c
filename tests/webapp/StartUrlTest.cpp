// The start address a container page composes from folder and start page
// (under the app's own origin), with the theme word, compared as exact text.

#include "HybridContainerPage.h"
#include "TestKit.h"
#include "ThemeManager.h"

namespace {

// Checks HybridContainerPage::startUrl against a table of folder and page pairs, each under its
// own theme. A usable result goes through setHtmlColorForTheme and is compared with the expected
// text in encoded form. An unusable one must carry no URL and a failure text naming the folder and
// page. The theme is set on the shared ThemeManager before each case, since it is not among
// setHtmlColorForTheme's arguments.
class StartUrl : public FreshHomeTest {};

TEST_F(StartUrl, ComposesFolderPageAndThemeWord)
{
    struct Case {
        const char *name;
        QString folder;
        QString page;
        QString theme;
        QString url; // empty: the failure page
    };
    // The theme word follows the theme: White_Green gives c=green, Net_Green gives c=default, and
    // White_Blue or no theme gives c=blue. It is appended with '?' even after an existing query or
    // a fragment. The host is the folder's last part when that part is a plain host name, and
    // otherwise x- followed by hex. A page or folder that is already a full address is used as
    // given.
    const Case cases[] = {
        {.name = "query keeps its place, theme word after it",
         .folder = "/a/b",
         .page = "/index.html?id=7",
         .theme = "White_Green",
         .url = "kzapp://b/index.html?id=7?c=green"},
        {.name = "plain page under the default theme",
         .folder = "/a/b",
         .page = "/index.html",
         .theme = "Net_Green",
         .url = "kzapp://b/index.html?c=default"},
        {.name = "white blue",
         .folder = "/a/b",
         .page = "/index.html",
         .theme = "White_Blue",
         .url = "kzapp://b/index.html?c=blue"},
        {.name = "no theme chosen",
         .folder = "/a/b",
         .page = "/index.html",
         .theme = "",
         .url = "kzapp://b/index.html?c=blue"},
        {.name = "a deeper page",
         .folder = "/a/b",
         .page = "/x/y z.html",
         .theme = "",
         .url = "kzapp://b/x/y%20z.html?c=blue"},
        {.name = "space in the query escaped",
         .folder = "/a/b",
         .page = "/index.html?q=a b",
         .theme = "White_Blue",
         .url = "kzapp://b/index.html?q=a%20b?c=blue"},
        {.name = "folder not a plain host name: its name in hex",
         .folder = "/a b/应用",
         .page = "/index.html#top",
         .theme = "White_Blue",
         .url = "kzapp://x-e5ba94e794a8/index.html#top?c=blue"},
        {.name = "a .html inside the query stays in the query",
         .folder = "/a/b",
         .page = "/x.html/y.html?u=1.html",
         .theme = "White_Blue",
         .url = "kzapp://b/x.html/y.html?u=1.html?c=blue"},
        {.name = "no .html: the whole path is the file",
         .folder = "/a/b",
         .page = "/start",
         .theme = "White_Blue",
         .url = "kzapp://b/start?c=blue"},
        {.name = "no .html, with a query",
         .folder = "/a/b?",
         .page = "/start?x=1 2",
         .theme = "White_Blue",
         .url = "kzapp://x-623f/start?x=1%202?c=blue"},
        {.name = "whole address as given",
         .folder = "/a/b",
         .page = "https://web.example/app/index.html?x=1",
         .theme = "Net_Green",
         .url = "https://web.example/app/index.html?x=1?c=default"},
        {.name = "folder as address base",
         .folder = "https://web.example/app",
         .page = "/index.html",
         .theme = "White_Green",
         .url = "https://web.example/app//index.html?c=green"},
        {.name = "no folder", .folder = "", .page = "/index.html", .theme = "White_Blue", .url = ""},
        {.name = "relative folder", .folder = "a/b", .page = "/index.html", .theme = "White_Blue", .url = ""},
        {.name = "page escaping the folder", .folder = "/a/b", .page = "/../c/index.html", .theme = "", .url = ""},
        {.name = "page naming the folder only", .folder = "/a/b", .page = "", .theme = "", .url = ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ThemeManager::sharedInstance().setTheme(c.theme);
        const HybridContainerPage::StartUrl start = HybridContainerPage::startUrl(c.folder, c.page);
        // An empty expected text marks a failure: an empty or relative folder, a page climbing out
        // with "..", or no page.
        if (c.url.isEmpty()) {
            EXPECT_FALSE(start.url);
            EXPECT_EQ(start.failure,
                      QStringLiteral("ERROR: Start Page at '%1/%2' was not found.").arg(c.folder, c.page));
            continue;
        }
        ASSERT_TRUE(start.url);
        // The first argument is the same text in every case, so only the theme and start.url
        // change the result.
        const QUrl themed = HybridContainerPage::setHtmlColorForTheme(QStringLiteral("ignored"), *start.url);
        // toEncoded gives percent-encoded text, so a space must appear as %20.
        EXPECT_EQ(QString::fromUtf8(themed.toEncoded()), c.url);
    }
}

} // namespace

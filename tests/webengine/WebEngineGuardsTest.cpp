// Each guard of a web app's pages on its own. The engine tidies addresses and
// refuses a page's reach for files by itself, so a page alone cannot tell
// whether a guard behind it is there: the scheme handler and the file-URL
// blocker are called directly, the settings read from a real app view, and
// the blocker tried with a load that only it stops.

#include "KZAppSchemeHandler.h"
#include "KZFileUrlBlocker.h"
#include "KZWebOrigin.h"
#include "KZWebView.h"

#include "AppPaths.h"
#include "TestKit.h"

#include <QFile>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

const QString kHost = QStringLiteral("guarded.app");

class WebEngineGuards : public FreshHomeTest {
protected:
    void SetUp() override
    {
        folder = AppPaths::documents() + QStringLiteral("/guarded.app");
        other = AppPaths::documents() + QStringLiteral("/victim.app");
        ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/own.txt"), "own"));
        ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/sub/deeper.txt"), "deeper"));
        ASSERT_TRUE(TestKit::writeFile(other + QStringLiteral("/secret.txt"), "secret"));
        ASSERT_TRUE(QFile::link(other, folder + QStringLiteral("/link")));
    }

    QString folder;
    QString other;
};

// A stand-in for the shown-file table: one file shown to this host.
std::optional<QString> shownToGuarded(const QString &host, const QString &path)
{
    if (host == kHost && path == QLatin1String("/.shown/1234.txt"))
        return AppPaths::documents() + QStringLiteral("/victim.app/secret.txt");
    return std::nullopt;
}

TEST_F(WebEngineGuards, TheSchemeHandlerServesTheAppsOwnFilesOnly)
{
    KZAppSchemeHandler::setShownFiles(&shownToGuarded);
    KZAppSchemeHandler handler(kHost, folder);
    const QString own = QFileInfo(folder).canonicalFilePath();
    const QString secret = QFileInfo(other + QStringLiteral("/secret.txt")).canonicalFilePath();
    struct Case {
        const char *address; // as the engine could hand it over, untidied
        QString served;      // empty: refused
    };
    const Case cases[] = {
        {"kzapp://guarded.app/own.txt", own + QStringLiteral("/own.txt")},
        {"kzapp://guarded.app/sub/deeper.txt", own + QStringLiteral("/sub/deeper.txt")},
        {"kzapp://guarded.app/.shown/1234.txt", secret},
        // Escaped forms are refused even where, decoded, they stay inside.
        {"kzapp://guarded.app/sub%2fdeeper.txt", {}},
        {"kzapp://guarded.app/sub%2Fdeeper.txt", {}},
        {"kzapp://guarded.app/sub%5cdeeper.txt", {}},
        {"kzapp://guarded.app/own.txt%00.html", {}},
        {"kzapp://guarded.app/%2e%2e/victim.app/secret.txt", {}},
        {"kzapp://guarded.app/%2E%2E/guarded.app/own.txt", {}},
        {"kzapp://guarded.app/..%2fvictim.app%2fsecret.txt", {}},
        {"kzapp://guarded.app/..%5cvictim.app%5csecret.txt", {}},
        {"kzapp://guarded.app/sub/%2e%2e/own.txt", {}},
        // Dot segments and empty ones, even where they lead back inside.
        {"kzapp://guarded.app/../guarded.app/own.txt", {}},
        {"kzapp://guarded.app/../victim.app/secret.txt", {}},
        {"kzapp://guarded.app/./own.txt", {}},
        {"kzapp://guarded.app/sub//deeper.txt", {}},
        // Out through a link, a folder, what is not there, another host.
        {"kzapp://guarded.app/link/secret.txt", {}},
        {"kzapp://guarded.app/sub", {}},
        {"kzapp://guarded.app/missing.txt", {}},
        {"kzapp://victim.app/secret.txt", {}},
        {"kzapp://guarded.app/.shown/9999.txt", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<QString> file = handler.fileFor(QUrl::fromEncoded(c.address));
        if (c.served.isEmpty())
            EXPECT_EQ(file, std::nullopt);
        else
            EXPECT_EQ(file, c.served);
    }
    KZAppSchemeHandler::setShownFiles(nullptr);
    EXPECT_EQ(handler.fileFor(QUrl(QStringLiteral("kzapp://guarded.app/.shown/1234.txt"))), std::nullopt);
}

TEST_F(WebEngineGuards, TheBlockerRefusesEveryFileAddress)
{
    struct Case {
        QUrl url;
        bool refused;
    };
    const Case cases[] = {
        {QUrl(QStringLiteral("file:///etc/passwd")), true},
        {QUrl(QStringLiteral("FILE:///etc/passwd")), true},
        {QUrl(QStringLiteral("file://server/share/x")), true},
        {QUrl(QStringLiteral("file:relative.txt")), true},
        {QUrl::fromLocalFile(AppPaths::home()), true},
        {QUrl(QStringLiteral("kzapp://guarded.app/own.txt")), false},
        {QUrl(QStringLiteral("https://example.invalid/")), false},
        {QUrl(QStringLiteral("data:text/html,x")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(KZFileUrlBlocker::refuses(c.url), c.refused);
    }
}

TEST_F(WebEngineGuards, AnAppViewIsOnItsOwnGuardedProfile)
{
    KZWebView view;
    view.useWebApp(kHost, folder);
    KZWebView another;
    another.useWebApp(QStringLiteral("victim.app"), other);
    // The run's first view has its engine once the event loop has run.
    ASSERT_TRUE(TestKit::waitUntil([&] { return view.engineView() && another.engineView(); }));
    auto *engine = qobject_cast<QWebEngineView *>(view.engineView());
    auto *anotherEngine = qobject_cast<QWebEngineView *>(another.engineView());
    ASSERT_TRUE(engine && anotherEngine);
    const QWebEnginePage *page = engine->page();
    struct Setting {
        const char *name;
        QWebEngineSettings::WebAttribute attribute;
        bool on;
    };
    const Setting settings[] = {
        {"file addresses from local content", QWebEngineSettings::LocalContentCanAccessFileUrls, false},
        {"remote addresses from local content", QWebEngineSettings::LocalContentCanAccessRemoteUrls, false},
    };
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(page->settings()->testAttribute(s.attribute), s.on);
    }
    QWebEngineProfile *profile = page->profile();
    EXPECT_TRUE(profile->isOffTheRecord());
    EXPECT_NE(profile, QWebEngineProfile::defaultProfile());
    EXPECT_NE(profile, anotherEngine->page()->profile());
    EXPECT_TRUE(profile->urlSchemeHandler(KZWebOrigin::kScheme));
}

// Loaded by the program itself, a file address passes the engine's own
// checks; the blocker alone keeps it out of an app's view.
TEST_F(WebEngineGuards, AnAppViewLoadsNoFileEvenWhenTheProgramAsks)
{
    const QString page = AppPaths::documents() + QStringLiteral("/outside.html");
    ASSERT_TRUE(TestKit::writeFile(page, "<html><head><title>outside</title></head><body>outside</body></html>"));
    KZWebView view;
    view.useWebApp(kHost, folder);
    QSignalSpy finished(&view, &KZWebView::loadFinished);
    view.load(QUrl::fromLocalFile(page));
    // Refused, the load may end before load() returns.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::milliseconds(TestKit::kFirstPageLoadMs)));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_NE(view.title(), QStringLiteral("outside"));
}

} // namespace

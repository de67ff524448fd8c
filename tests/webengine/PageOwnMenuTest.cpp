// What a page shows and saves is its own: no menu of the engine's on a right
// click or the menu key (the page's own contextmenu handlers still run; the
// engine's "save page" wrote into the user's Downloads), and no file of a
// page's (a link with download, an attachment) lands anywhere: the engine
// refuses a download nobody accepts.
// The user's home is a fresh folder of the test kit's, so whatever the
// engine would write there is seen.

#include "KZWebOrigin.h"
#include "KZWebView.h"

#include "AppConfig.h"
#include "AppPaths.h"
#include "PlatformPage.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every file and folder under the user's home (the test kit's: a fresh
// folder for the whole program).
QStringList userHomeEntries()
{
    return TestKit::entriesUnder(UserEnvironment::home());
}

QList<QWidget *> visibleWindows()
{
    QList<QWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            windows.append(widget);
    }
    return windows;
}

const QString kMenuHost = QStringLiteral("ownmenu.app");

const char kMenuPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>own</title>
<style>body{margin:0}#spot{position:absolute;left:0;top:0;width:200px;height:200px}</style></head>
<body><div id="spot">spot</div>
<a id="save" href="data:text/plain,saved%20by%20the%20page" download="saved.txt">save</a>
<a id="attachment" href="attachment.bin">attachment</a>
<script>
window.menus = 0;
document.addEventListener('contextmenu', function () { window.menus++; });
</script></body></html>)";

class PageOwnMenu : public FreshHomeTest {
protected:
    void SetUp() override
    {
        folder = AppPaths::documents() + QStringLiteral("/ownmenu.app");
        ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/index.html"), kMenuPage));
        // The scheme handler serves it as a file of unknown type: the engine
        // downloads it rather than show it.
        ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/attachment.bin"), QByteArray(4096, '\x01')));
        before = userHomeEntries();

        view = std::make_unique<KZWebView>();
        view->resize(320, 480);
        view->useWebApp(kMenuHost, folder);
        view->show();
        QSignalSpy finished(view.get(), &KZWebView::loadFinished);
        view->load(QUrl(KZWebOrigin::originFor(kMenuHost) + QStringLiteral("/index.html")));
        ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); },
                                       std::chrono::milliseconds(TestKit::kFirstPageLoadMs)));
        ASSERT_TRUE(finished.first().first().toBool());
        surface = view->engineView()->focusProxy();
        ASSERT_NE(surface, nullptr);
        windowsBefore = visibleWindows();
    }

    void TearDown() override
    {
        view.reset();
        TestKit::processEvents();
    }

    // The page's answer to a script, waited for.
    QVariant evaluate(const QString &script)
    {
        auto answer = std::make_shared<std::optional<QVariant>>();
        view->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
        EXPECT_TRUE(TestKit::waitUntil([&] { return answer->has_value(); }, std::chrono::seconds(15)));
        return answer->value_or(QVariant());
    }

    QString folder;
    QStringList before;
    std::unique_ptr<KZWebView> view;
    QWidget *surface = nullptr;
    QList<QWidget *> windowsBefore;
};

TEST_F(PageOwnMenu, NoMenuOfTheEnginesOwnButThePagesHandlersRun)
{
    struct Way {
        const char *name;
        std::function<void(QWidget *)> give;
    };
    const Way ways[] = {
        {"right click", [](QWidget *s) { QTest::mouseClick(s, Qt::RightButton, Qt::NoModifier, QPoint(100, 100)); }},
        {"menu key", [](QWidget *s) { QTest::keyClick(s, Qt::Key_Menu); }},
    };
    surface->setFocus();
    int expected = 0;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        way.give(surface);
        ++expected;
        // The page's handler runs before the engine would ask for its menu;
        // a second round trip lets that request arrive.
        ASSERT_TRUE(TestKit::waitUntil([&] { return evaluate(QStringLiteral("window.menus")).toInt() == expected; },
                                       std::chrono::seconds(15)));
        evaluate(QStringLiteral("1"));
        TestKit::processEvents();
        EXPECT_EQ(visibleWindows(), windowsBefore);
        const QList<QMenu *> menus = view->findChildren<QMenu *>();
        for (const QMenu *menu : menus)
            EXPECT_FALSE(menu->isVisible()) << menu->actions().size();
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }
}

TEST_F(PageOwnMenu, APagesDownloadsWriteNothing)
{
    auto *engine = qobject_cast<QWebEngineView *>(view->engineView());
    ASSERT_NE(engine, nullptr);
    QWebEngineProfile *profile = engine->page()->profile();
    int asked = 0;
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, view.get(), [&asked] { ++asked; });
    struct Action {
        const char *name;
        std::function<void()> act;
    };
    const Action actions[] = {
        {"a link with download", [this] { evaluate(QStringLiteral("document.getElementById('save').click(); 1")); }},
        {"a file the engine downloads",
         [this] { evaluate(QStringLiteral("document.getElementById('attachment').click(); 1")); }},
    };
    for (const Action &action : actions) {
        SCOPED_TRACE(action.name);
        const int was = asked;
        action.act();
        ASSERT_TRUE(TestKit::waitUntil([&] { return asked > was; }, std::chrono::seconds(15)));
        TestKit::processEvents();
    }
    // Once every download the page asked for was answered, nothing of it
    // lies anywhere: not in the user's home, not in the app's.
    EXPECT_EQ(userHomeEntries(), before);
    // The app's home, and the engine's HOME (the folder in the app home of
    // the program's start).
    QStringList written;
    for (const QString &folder : {AppPaths::home(), QDir::homePath()}) {
        QDirIterator it(folder, {QStringLiteral("saved*"), QStringLiteral("attachment*"), QStringLiteral("index*")},
                        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            written.append(it.next());
    }
    written.removeAll(folder + QStringLiteral("/index.html"));
    written.removeAll(folder + QStringLiteral("/attachment.bin"));
    EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(visibleWindows(), windowsBefore);
}

// The engine runs in this program and makes its certificate store under
// HOME at its first TLS connection: a first page of the platform's, in a
// program whose engine has not started yet (a child of this test), leaves
// nothing in the user's home; the store is in the app's.
TEST(EngineHomeChild, LoadsAPlatformPage)
{
    if (!qEnvironmentVariableIsSet("ENGINE_HOME_CHILD"))
        GTEST_SKIP() << "runs only as the child of EngineHome.NothingNewInTheUsersHome";
    const QStringList before = userHomeEntries();
    testplatform::TestPlatform platform;
    ASSERT_TRUE(TestKit::loadAPlatformPage(platform, QStringLiteral("/news/index.html")));
    EXPECT_EQ(platform.requests(QStringLiteral("/news/index.html")).size(), 1);
    EXPECT_EQ(userHomeEntries(), before);
    EXPECT_TRUE(QFileInfo::exists(AppPaths::webEngine() + QStringLiteral("/.pki/nssdb/cert9.db")));
    // HOME is the engine's, not the user's.
    EXPECT_EQ(QDir::homePath(), AppPaths::webEngine());
    EXPECT_NE(QDir::homePath(), UserEnvironment::home());
}

TEST(EngineHome, NothingNewInTheUsersHome)
{
    const TestKit::ChildRun child = TestKit::runChildTest(QStringLiteral("EngineHomeChild.*"),
                                                          {{QStringLiteral("ENGINE_HOME_CHILD"), QStringLiteral("1")}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
}

} // namespace

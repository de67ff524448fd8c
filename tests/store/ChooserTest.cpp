/*
 * Tests for two chooser pages and for the web-app description parser. `ChooserTest` inserts app
 * rows, opens `KZSelectShakeAppViewController` or `KZAllAppViewController` on top of a base page,
 * taps table rows by position, and checks the stored shake link, the favourite flags and the
 * moment each page pops itself. `ConfigParserTest` writes a `config.xml` into the test's home
 * folder and checks several things: which elements are grouped, how entities are handled, that
 * failed parses return nothing, and that a failed parse keeps the parser's previous results.
 */
#include "StoreFixture.h"

#include "AllAppViewCell.h"
#include "KZAllAppViewController.h"
#include "KZSelectShakeAppViewController.h"
#include "KZSettingOperations.h"
#include "KZWebAppConfigParser.h"
#include "MoreAppView.h"
#include "SelectShakeAppCell.h"

#include <QLabel>
#include <QTest>

namespace {

class ChooserTest : public StoreTest {
protected:
    static QString appId(int i) { return QStringLiteral("chooser.app.%1").arg(i); }

    // A nonzero `collect` marks the app as a favourite and sets `topState` to 2; the installed-app
    // chooser test expects both to be cleared when the app is unticked.
    static void installApp(int i, bool linked = false, qint64 collect = 0)
    {
        KZAppModel app;
        app.appId = appId(i);
        app.appName = QStringLiteral("应用%1").arg(i);
        app.appDescription = QStringLiteral("第%1个应用的说明").arg(i);
        app.state = KZAppStateInstalled;
        app.isLinkWithShake = linked;
        app.isCollect = collect;
        app.topState = collect ? 2 : 0;
        // This `ASSERT` leaves only the helper; the calling test goes on even if the insert
        // failed.
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    }

    template <typename Page> Page *open()
    {
        // A base page sits under the one under test, so the test can see the page pop itself when
        // the stack drops back to two.
        navigation->pushViewController(new KZBaseViewController, false);
        auto *page = new Page();
        navigation->pushViewController(page, false);
        TestKit::processEvents();
        return page;
    }

    static void tapRow(TableView *table, int row)
    {
        // Clicks the middle of a row: with rows 44 high, row 2 is clicked at y = 2 * 44 + 22 =
        // 110.
        const int y = row * table->rowHeight() + table->rowHeight() / 2;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(160, y));
        TestKit::processEvents();
    }

    static QStringList linked()
    {
        QStringList ids;
        // Downloading apps are read first and installed ones second, and each id is listed once,
        // so the result covers links on apps that are not yet installed.
        for (const KZAppModel &app : KZAppOperations::queryAppsByState(KZAppStateDownloading, QString()))
            if (app.isLinkWithShake)
                ids << app.appId;
        for (const KZAppModel &app : KZAppOperations::queryAppsByState(KZAppStateInstalled, QString()))
            if (app.isLinkWithShake && !ids.contains(app.appId))
                ids << app.appId;
        return ids;
    }
};

TEST_F(ChooserTest, ShakeChooserEmptyState)
{
    auto *page = open<KZSelectShakeAppViewController>();
    EXPECT_TRUE(page->tableView()->isHidden());
    EXPECT_TRUE(page->noMsgImg()->isVisible());
    EXPECT_EQ(page->noDataLab()->text(), QStringLiteral("暂无数据"));
    EXPECT_TRUE(page->noDataLab()->isVisible());
}

// Two installed apps are listed, and the downloading app with a link is not. Choosing app 1 links
// it alone, removes the link from the downloading app, sets `rockFlag` to 1 and pops the page.
TEST_F(ChooserTest, ChoosingAShakeAppLinksItAloneAndSwitchesShakingOn)
{
    installApp(0, true);
    installApp(1);
    // A link on an app still downloading its first install, off the list.
    KZAppModel downloading;
    downloading.appId = QStringLiteral("first.install");
    downloading.state = KZAppStateDownloading;
    downloading.isLinkWithShake = true;
    ASSERT_TRUE(KZAppOperations::insertAppModel(downloading));
    GlobalData::shareInstance().settingModel.rockFlag = 0;

    auto *page = open<KZSelectShakeAppViewController>();
    ASSERT_EQ(page->allDataArray().size(), 2);
    auto *first = qobject_cast<SelectShakeAppCell *>(page->tableView()->cellForRow(0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(KitImage::grabToPng(window.get(), shot(QStringLiteral("shake-chooser.png"))));

    tapRow(page->tableView(), 1);
    EXPECT_EQ(linked(), QStringList{appId(1)});
    EXPECT_FALSE(KZAppOperations::queryApp(QStringLiteral("first.install"))->isLinkWithShake);
    EXPECT_EQ(GlobalData::shareInstance().settingModel.rockFlag, 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->viewControllers().size() == 2; }));
}

// Choosing the app that is already linked leaves `rockFlag` at 0, yet the page still pops.
TEST_F(ChooserTest, ChoosingTheLinkedAppWritesNothing)
{
    installApp(0, true);
    GlobalData::shareInstance().settingModel.rockFlag = 0;
    auto *page = open<KZSelectShakeAppViewController>();
    tapRow(page->tableView(), 0);
    EXPECT_EQ(GlobalData::shareInstance().settingModel.rockFlag, 0);
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->viewControllers().size() == 2; }));
}

TEST_F(ChooserTest, InstalledAppChooserTicksStoresAndUnpins)
{
    // App 0 is stored as a favourite, so it starts ticked and is the single entry in
    // `selectArray`.
    installApp(0, false, 1);
    installApp(1);
    installApp(2);
    auto *page = open<KZAllAppViewController>();
    ASSERT_EQ(page->dataArray().size(), 3);
    EXPECT_EQ(page->selectArray().size(), 1);
    auto *first = qobject_cast<AllAppViewCell *>(page->dataTableView()->cellForRow(0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isChoosed);

    tapRow(page->dataTableView(), 2); // ticked
    tapRow(page->dataTableView(), 1); // ticked, then unticked
    tapRow(page->dataTableView(), 1);
    tapRow(page->dataTableView(), 0); // the stored favourite unticked
    // App 1 is ticked and then unticked, and the stored favourite app 0 is unticked, which leaves
    // two entries in `cancelArray`.
    EXPECT_EQ(page->cancelArray().size(), 2);
    EXPECT_TRUE(KitImage::grabToPng(window.get(), shot(QStringLiteral("installed-app-chooser.png"))));

    // Only confirming writes: app 2 becomes a favourite, apps 1 and 0 do not, and app 0's
    // `topState` goes back to 0.
    ASSERT_TRUE(KitTesting::tapBarItem(navigation, QStringLiteral("确定")));
    EXPECT_EQ(KZAppOperations::queryApp(appId(2))->isCollect, 1);
    EXPECT_EQ(KZAppOperations::queryApp(appId(1))->isCollect, 0);
    EXPECT_EQ(KZAppOperations::queryApp(appId(0))->isCollect, 0);
    EXPECT_EQ(KZAppOperations::queryApp(appId(0))->topState, 0);
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->viewControllers().size() == 2; }));
}

TEST_F(ChooserTest, InstalledAppChooserEmptyStateAndMoreTile)
{
    auto *page = open<KZAllAppViewController>();
    EXPECT_TRUE(page->dataTableView()->isHidden());
    EXPECT_TRUE(page->noDataImg()->isVisible());
    EXPECT_FALSE(page->noDataLab()->isVisible());

    struct Tapped : MoreAppViewDelegate {
        void TapMoreApp(MoreAppView *view) override { taps << view; }
        QList<MoreAppView *> taps;
    } delegate;
    MoreAppView tile(QRect(0, 0, 320, 50));
    tile.show();
    // This click comes before a delegate is set and must record nothing; only the click after
    // `setDelegate` reaches the delegate.
    QTest::mouseClick(&tile, Qt::LeftButton);
    tile.setDelegate(&delegate);
    QTest::mouseClick(&tile, Qt::LeftButton);
    EXPECT_EQ(delegate.taps, QList<MoreAppView *>{&tile});
    EXPECT_TRUE(tile.addMoreLab()->text().isEmpty());
}

// ---- the description reader ----

class ConfigParserTest : public FreshHomeTest {
protected:
    QString write(const QByteArray &xml)
    {
        const QString path = home.path() + QStringLiteral("/config.xml");
        QFile file(path);
        // Each call overwrites the same file, so a test can swap contents and then point the
        // parser at the path again.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
        return path;
    }

    static QStringList texts(const KZWebAppConfigParser::Elements &elements)
    {
        QStringList out;
        for (const auto &element : elements)
            out << element.text;
        return out;
    }
};

// Only the root's direct children count, in document order. The two top-level whitelists come out
// in order, the first with its attribute. The whitelist and `appsize` inside `<group>` are
// ignored. The result has seven keys.
TEST_F(ConfigParserTest, GroupsTheRootsChildrenInDocumentOrder)
{
    KZWebAppConfigParser parser(write(R"(<?xml version="1.0" encoding="UTF-8"?>
<widget>
  <appname>缴费</appname>
  <whitelist origin="a">https://a.example/</whitelist>
  <icon>icon.png</icon>
  <group><whitelist>nested.example</whitelist><appsize>9</appsize></group>
  <whitelist>https://b.example/</whitelist>
  <homepageurl>index.html</homepageurl>
</widget>)"));
    const std::optional<KZWebAppConfigParser::Dictionary> result = parser.parseWebAppConfigFile();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->keys().size(), 7);
    EXPECT_EQ(texts(result->value(QStringLiteral("whitelist"))),
              (QStringList{QStringLiteral("https://a.example/"), QStringLiteral("https://b.example/")}));
    EXPECT_EQ(parser.whiteLists().first().attributes.first(), qMakePair(QStringLiteral("origin"), QStringLiteral("a")));
    EXPECT_EQ(texts(parser.appName()), QStringList{QStringLiteral("缴费")});
    EXPECT_EQ(texts(parser.url()), QStringList{QStringLiteral("index.html")});
    EXPECT_TRUE(parser.fileSize().isEmpty()); // nested, not the root's child
    EXPECT_TRUE(parser.location().isEmpty());
    EXPECT_TRUE(parser.appType().isEmpty());
}

TEST_F(ConfigParserTest, NoneOfTheNamesGivesSevenEmptyArrays)
{
    KZWebAppConfigParser parser(write("<widget><name>x</name></widget>"));
    const auto result = parser.parseWebAppConfigFile();
    ASSERT_TRUE(result);
    QStringList names = KZWebAppConfigParser::elementNames();
    names.sort();
    // The result always holds one key for each known name, in sorted order, each with an empty
    // list when the file has none of them.
    EXPECT_EQ(result->keys(), names);
    for (const auto &elements : *result)
        EXPECT_TRUE(elements.isEmpty());
}

// A file outside the configuration is written; it must never be read. The internal entity is
// dropped, so "name&a;" becomes "name", and the external one gives a null text. Entities that
// expand tenfold twice over make the parse fail and keep the earlier results.
TEST_F(ConfigParserTest, EntitiesAreNotExpandedAndNothingOutsideIsRead)
{
    const QString secret = home.path() + QStringLiteral("/secret.txt");
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SECRET");
    file.close();
    KZWebAppConfigParser parser(write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE widget [
  <!ENTITY a "EXPANDED">
  <!ENTITY outside SYSTEM "file://%1">
]>
<widget><appname>name&a;</appname><icon>&outside;</icon></widget>)")
                                          .arg(secret)
                                          .toUtf8()));
    ASSERT_TRUE(parser.parseWebAppConfigFile());
    EXPECT_EQ(texts(parser.appName()), QStringList{QStringLiteral("name")});
    EXPECT_EQ(texts(parser.icon()), QStringList{QString()});

    // Entities that multiply: the file is refused, nothing is expanded.
    parser.setConfigFilePath(write(R"(<?xml version="1.0"?>
<!DOCTYPE widget [
  <!ENTITY a "EXPANDED">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
]>
<widget><appname>&c;</appname></widget>)"));
    EXPECT_FALSE(parser.parseWebAppConfigFile());
    EXPECT_EQ(texts(parser.appName()), QStringList{QStringLiteral("name")});
}

TEST_F(ConfigParserTest, BadFilesGiveNothingAndKeepTheLastResult)
{
    KZWebAppConfigParser parser(write("<widget><appname>first</appname></widget>"));
    ASSERT_TRUE(parser.parseWebAppConfigFile());
    // A truncated document, text that is not XML, and an empty file each fail, and the app name
    // from the last good parse survives each time.
    for (const QByteArray &bad : {QByteArray("<widget><appname>"), QByteArray("not xml"), QByteArray()}) {
        parser.setConfigFilePath(write(bad));
        EXPECT_FALSE(parser.parseWebAppConfigFile());
        EXPECT_EQ(texts(parser.appName()), QStringList{QStringLiteral("first")});
    }
    // A path with no file also fails.
    parser.setConfigFilePath(home.path() + QStringLiteral("/missing.xml"));
    EXPECT_FALSE(parser.parseWebAppConfigFile());
}

} // namespace

// The offline install and the local file picker: their native lists, the
// answers of an installation and the folders after each.

#include "SessionFixture.h"

#include "KZCDVFileUpload.h"
#include "KZCDVLocalMusic.h"
#include "KZCDVLocationInstall.h"
#include "KZCDVLocationInstallCell.h"
#include "KZDBManager.h"
#include "KZFileListViewController.h"
#include "KZNativeDialogs.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "ScopedOverride.h"
#include "TableView.h"
#include "WebAppOverrides.h"
#include "ZipWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// These are the expected answer messages: success, failure, and that the file to install does not
// exist.
const QString kOk = QStringLiteral("文件安装成功");
const QString kFailed = QStringLiteral("安装失败");
const QString kNoFile = QStringLiteral("安装的文件不存在");

// Builds a zip in memory: a top folder with a config.xml naming the given app id, plus an
// index.html. Any extra entries go in at exactly the names given, so a name starting with ../ lies
// outside the top folder.
QByteArray package(const QString &top, const QString &appId, const QList<QPair<QString, QByteArray>> &extra = {})
{
    testplatform::ZipWriter zip;
    zip.addDirectory(top + QLatin1Char('/'))
        .addFile(top + QStringLiteral("/config.xml"),
                 QStringLiteral("<widget><appid>%1</appid><appname>本地应用</appname><version>1.0.0</version>"
                                "<icon>icon.png</icon></widget>")
                     .arg(appId)
                     .toUtf8())
        .addFile(top + QStringLiteral("/index.html"), "<html><body>local</body></html>");
    for (const auto &[name, bytes] : extra)
        zip.addFile(name, bytes);
    return zip.bytes();
}

class LocalFilePlugins : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Pushes a bare page without animation. Every list a plugin opens then sits above it, and
        // seeing the page on top again means the list has closed.
        page = new KZBaseViewController;
        navigation->pushViewController(page, false);
        delegate = std::make_unique<RecordingCommandDelegate>(page);
        folder = AppPaths::documents() + QStringLiteral("/LocalAppFile");
        // The install list reads this folder, so it must exist before any test puts packages in
        // it.
        ASSERT_TRUE(QDir().mkpath(folder));
        // Replaces the question dialog with one that records the question's text and answers at
        // once with answerYes.
        question = TestKit::overrideQuestion(
            [this](const QString &, const QString &text, const QString &, KZNativeDialogs::QuestionAnswer a) {
                questions << text;
                a(answerYes);
            });
    }

    void TearDown() override
    {
        // The delegate was built around the page, so it is released before the base fixture tears
        // the session down. The real question dialog is restored for later tests.
        delegate.reset();
        question.restore();
        SessionTest::TearDown();
    }

    QString put(const QString &relative, const QByteArray &bytes)
    {
        // The absolute path is returned because a chosen entry is answered in that form.
        const QString path = folder + QLatin1Char('/') + relative;
        EXPECT_TRUE(TestKit::writeFile(path, bytes));
        return path;
    }

    // Opens the list, chooses the entry and returns the answer the page got.
    template <typename Plugin, typename List>
    std::optional<QString> choose(Plugin &plugin, const char *action, List *(Plugin::*list)() const,
                                  const QString &relative)
    {
        // Earlier answers are dropped so that the count checked below covers this choice alone.
        delegate->answers.clear();
        EXPECT_TRUE(plugin.handle(PluginCommand(QStringLiteral("pick"), QStringLiteral("F"), action, {})));
        // The list accessor is given as a member pointer and returns the list the plugin pushed,
        // or null if none was made.
        List *shown = (plugin.*list)();
        EXPECT_TRUE(shown);
        if (!shown)
            return std::nullopt;
        EXPECT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == shown; }));
        // Rows exist only once the view is loaded, so the view is loaded before the entry is
        // looked up by its relative path.
        shown->loadViewIfNeeded();
        const qsizetype row = shown->offineArray().indexOf(relative);
        EXPECT_GE(row, 0) << relative.toStdString();
        shown->selectRow(int(row));
        // Choosing a row pops the list, so the answer is read only after the page is on top again.
        EXPECT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
        // No answer, or more than one, gives nullopt. Otherwise the answer must be a final OK for
        // callback pick, and its message, the chosen path, is returned.
        if (delegate->answers.size() != 1)
            return std::nullopt;
        EXPECT_EQ(delegate->answers[0].callbackId, QStringLiteral("pick"));
        EXPECT_EQ(delegate->answers[0].result.status(), PluginResult::OK);
        EXPECT_FALSE(delegate->answers[0].result.keepCallback());
        return delegate->answers[0].result.message().toString();
    }

    std::optional<QString> chooseLocal(KZCDVLocationInstall &plugin, const QString &relative)
    {
        return choose(plugin, "selectLocationFile", &KZCDVLocationInstall::offineInstallVc, relative);
    }

    PluginResult install(KZCDVLocationInstall &plugin, const QJsonArray &arguments)
    {
        const auto answers = call(plugin, *delegate, "executeFileInstall", arguments);
        EXPECT_EQ(answers.size(), 1);
        // With no answer a default PluginResult is returned rather than indexing an empty list;
        // its status then fails the caller's check.
        return answers.isEmpty() ? PluginResult() : answers[0].result;
    }

    static int rowsOf(const QString &appId)
    {
        // Counts the database rows for the app id: 1 means installed once, 0 means no row was
        // written.
        return int(KZDBManager::query(QStringLiteral("SELECT appId FROM T_DB_APPS WHERE appId = ?"), {appId}).size());
    }

    KZBaseViewController *page = nullptr;
    std::unique_ptr<RecordingCommandDelegate> delegate;
    QString folder;
    // The answer the question override gives. It is set per case and is false only where the user
    // declines.
    bool answerYes = true;
    // Text of every question asked since the last clear.
    QStringList questions;
    TestKit::ScopedOverride question;
};

TEST_F(LocalFilePlugins, TheInstallListShowsEveryZipBelowTheFolder)
{
    put("a.zip", "x");
    put("notes.txt", "x");
    put("dzip", "x");
    put("sub/b.zip", "x");
    put("sub/c.zipx", "x");
    // Only names ending in zip are listed, at any depth, as paths relative to the folder. So dzip
    // counts while c.zipx and notes.txt do not, and the order is a.zip, dzip, sub/b.zip.
    EXPECT_EQ(KZFileListViewController::entriesBelow(folder, true), (QStringList{"a.zip", "dzip", "sub/b.zip"}));
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(KZFileListViewController::entriesBelow(folder + QStringLiteral("/none"), true).isEmpty());

    KZCDVLocationInstall plugin(delegate.get());
    // The answer is the absolute path of the chosen entry.
    EXPECT_EQ(chooseLocal(plugin, "sub/b.zip"), folder + QStringLiteral("/sub/b.zip"));

    // Shown as the user sees it; the back item leaves without an answer.
    delegate->answers.clear();
    // Opens the list without choosing anything.
    call(plugin, *delegate, "selectLocationFile", {}, 0);
    KZCDVOffineInstallViewController *list = plugin.offineInstallVc();
    // Also waits for the push to finish, so the title, cells and screenshot see the settled list.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return navigation->topViewController() == list && !navigation->isTransitioning(); }));
    EXPECT_EQ(list->title(), QStringLiteral("应用本地安装"));
    EXPECT_TRUE(list->hidesBottomBarWhenPushed());
    TestKit::processEvents();
    // Row 2 is sub/b.zip, the third entry of the list above.
    auto *cell = qobject_cast<KZCDVLocationInstallCell *>(list->offineTableView()->cellForRow(2));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->fileNameLable()->text(), QStringLiteral("sub/b.zip"));
    // Its size and date, as a file list shows them; never the machine's path.
    const QString modified =
        QFileInfo(folder + QStringLiteral("/sub/b.zip")).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The file holds one byte, x, so its detail reads 1 B, then two spaces, then its modified time
    // to the minute.
    EXPECT_EQ(cell->detailedLable()->text(), QStringLiteral("1 B  ") + modified);
    for (int row = 0; row < 3; ++row) {
        auto *shown = qobject_cast<KZCDVLocationInstallCell *>(list->offineTableView()->cellForRow(row));
        ASSERT_TRUE(shown);
        EXPECT_FALSE(shown->detailedLable()->text().contains(QLatin1Char('/'))) << row;
        EXPECT_FALSE(shown->fileNameLable()->text().contains(folder)) << row;
    }
    // A folder's detail has no size: 16 characters is exactly one yyyy-MM-dd HH:mm date.
    EXPECT_EQ(KZCDVLocationInstallCell::detailText(QFileInfo(folder + QStringLiteral("/sub"))).size(), 16);
    EXPECT_FALSE(cell->offineImage()->pixmap().isNull());
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("offline_install_list"));
    EXPECT_FALSE(KitTesting::isBlank(shot));
    // Leaving by the back item pops the list and must send no answer at all.
    list->backAction();
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
    TestKit::processEvents();
    EXPECT_TRUE(delegate->answers.isEmpty());
}

TEST(LocationInstallCell, ALongNameIsElidedAtAReadableSizeWithinTheRow)
{
    KZCDVLocationInstallCell cell;
    const QString name =
        QStringLiteral("一个名字很长很长的离线安装包_演示应用_%1.zip").arg(QString(40, QLatin1Char('x')));
    // The second argument is a path that need not exist; only the name is shown.
    cell.setEntry(name, QStringLiteral("/nowhere/") + name);
    QLabel *label = cell.fileNameLable();
    EXPECT_GE(label->font().pixelSize(), KZCDVLocationInstallCell::kSmallestNamePixelSize);
    // The name is too long for the row even at the smallest allowed size. It is shortened with an
    // ellipsis inside it, so the .zip ending stays.
    EXPECT_NE(label->text(), name);
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(QStringLiteral(".zip")));
    // It ends before the row's right margin, not at the window's edge.
    const int end = label->x() + QFontMetrics(label->font()).horizontalAdvance(label->text());
    EXPECT_LE(end, MainWindow::kWidth - KZCDVLocationInstallCell::kNameRightMargin);
    // The full name stays readable as the tooltip.
    EXPECT_EQ(label->toolTip(), name);

    // A short name keeps its full size.
    cell.setEntry(QStringLiteral("a.zip"), QStringLiteral("/nowhere/a.zip"));
    EXPECT_EQ(label->font().pixelSize(), KZCDVLocationInstallCell::kNamePixelSize);
    EXPECT_EQ(label->text(), QStringLiteral("a.zip"));
}

TEST_F(LocalFilePlugins, EachInstallAnswersAndLeavesTheFoldersAsItShould)
{
    const QString documents = AppPaths::documents();
    // Each package tests one outcome. They are a valid package, an empty app id, an app id
    // climbing out with ../, an entry escaping the top folder, the id of a catalogue app, one the
    // user declines, and one never chosen in the list.
    put("local.zip", package("local.demo", "local.demo"));
    put("noid.zip", package("noid", ""));
    put("traversal.zip", package("trav", "../evil"));
    put("slip.zip", package("slip", "slip.demo", {{"../../escape.txt", "out"}}));
    put("catalogue.zip", package("bill", "catalogue.app"));
    put("declined.zip", package("declined.demo", "declined.demo"));
    const QString never = put("never.zip", package("never.demo", "never.demo"));

    // A catalogue app recorded as installed, with its own index.html. A local package with the
    // same id must leave both untouched.
    KZAppModel catalogueApp;
    catalogueApp.appId = QStringLiteral("catalogue.app");
    catalogueApp.appName = QStringLiteral("电费账单");
    catalogueApp.state = KZAppStateInstalled;
    catalogueApp.downloadUrl = QStringLiteral("download/catalogue.app.zip");
    catalogueApp.apphash = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(KZAppOperations::insertAppModel(catalogueApp));
    ASSERT_TRUE(TestKit::writeFile(documents + QStringLiteral("/catalogue.app/index.html"), "catalogue"));

    KZCDVLocationInstall plugin(delegate.get());
    struct Case {
        const char *name;
        QString relative{}; // chosen in the list first; empty: the path is given as is
        QJsonArray arguments{};
        // By default a case fails with IOException and the failure message after one question, and
        // installs nothing.
        PluginResult::Status status = PluginResult::IOException;
        QString message = kFailed;
        bool asked = true;
        QString appId{};
        bool installed = false;
    };
    // The cases run in this order and share one plugin. So the second install of local.zip meets
    // the first install's files and row, yet it must still succeed and leave a single row.
    const Case cases[] = {
        {.name = "a package",
         .relative = "local.zip",
         .status = PluginResult::OK,
         .message = kOk,
         .appId = "local.demo",
         .installed = true},
        {.name = "the same again",
         .relative = "local.zip",
         .status = PluginResult::OK,
         .message = kOk,
         .appId = "local.demo",
         .installed = true},
        {.name = "an empty app id", .relative = "noid.zip"},
        {.name = "a traversal app id", .relative = "traversal.zip"},
        {.name = "a zip-slip package", .relative = "slip.zip", .appId = "slip.demo"},
        {.name = "a catalogue app's id", .relative = "catalogue.zip"},
        {.name = "the user says no", .relative = "declined.zip", .appId = "declined.demo"},
        {.name = "a blank path", .arguments = {"  "}, .message = kNoFile, .asked = false},
        {.name = "no argument", .arguments = {}, .message = kNoFile, .asked = false},
        {.name = "a path not from the list", .arguments = {never}, .asked = false, .appId = "never.demo"},
        {.name = "the chosen path written another way",
         .arguments = {folder + QStringLiteral("/../LocalAppFile/local.zip")},
         .asked = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray arguments = c.arguments;
        // Cases with a relative name first choose it in the list, then install the path the list
        // answered with.
        if (!c.relative.isEmpty()) {
            const std::optional<QString> chosen = chooseLocal(plugin, c.relative);
            ASSERT_TRUE(chosen);
            arguments = {*chosen};
        }
        // Only the declined case answers no to the question.
        answerYes = QByteArray(c.name) != "the user says no";
        questions.clear();
        const PluginResult result = install(plugin, arguments);
        EXPECT_EQ(result.status(), c.status);
        EXPECT_EQ(result.message().toString(), c.message);
        // Cases that fail on the package itself still ask once. Blank, missing and unchosen paths
        // are refused with no question, and so is local.zip written through ../ after it was
        // chosen earlier.
        EXPECT_EQ(questions.size(), c.asked ? 1 : 0);
        // Only cases with an app id check the disk and the database. Installed means both the
        // index.html and one row exist; otherwise neither does.
        if (!c.appId.isEmpty()) {
            EXPECT_EQ(QFileInfo(documents + QLatin1Char('/') + c.appId + QStringLiteral("/index.html")).isFile(),
                      c.installed);
            EXPECT_EQ(rowsOf(c.appId), c.installed ? 1 : 0);
        }
    }
    // Nothing escaped, the catalogue app is as it was, every package is still there.
    EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/evil")));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::home() + QStringLiteral("/evil")));
    EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/escape.txt")));
    // The catalogue app keeps its file content and its name after a package with its id was
    // refused.
    QFile catalogue(documents + QStringLiteral("/catalogue.app/index.html"));
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    EXPECT_EQ(catalogue.readAll(), QByteArray("catalogue"));
    EXPECT_EQ(KZAppOperations::queryApp("catalogue.app")->appName, QStringLiteral("电费账单"));
    // Installing does not remove the package from the install folder.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/local.zip")).isFile());
    EXPECT_EQ(KZAppOperations::queryApp("local.demo")->state, KZAppStateInstalled);
}

TEST_F(LocalFilePlugins, TheLocalFilePickerListsTheBundleFolder)
{
    const QString bundleFolder = KZCDVSelectMusicViewController::localFileFolder();
    ASSERT_FALSE(bundleFolder.isEmpty());
    // The shipped samples are files only: a folder offered as a file could not be sent.
    const QStringList shipped = KZFileListViewController::entriesBelow(bundleFolder, false);
    EXPECT_EQ(shipped, (QStringList{"bills.csv", "meter.json", "notice.txt"}));
    for (const QString &entry : shipped)
        EXPECT_TRUE(QFileInfo(bundleFolder + QLatin1Char('/') + entry).isFile()) << entry.toStdString();
    // Any depth, and a sub-folder is an entry of its own.
    QTemporaryDir other;
    ASSERT_TRUE(QDir(other.path()).mkpath(QStringLiteral("sub")));
    for (const char *name : {"a.txt", "sub/b.txt"}) {
        QFile file(other.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The listing goes to any depth and includes the sub folder itself, in the order a.txt, sub,
    // sub/b.txt.
    EXPECT_EQ(KZFileListViewController::entriesBelow(other.path(), false), (QStringList{"a.txt", "sub", "sub/b.txt"}));

    KZCDVLocalMusic plugin(delegate.get());
    // This is the same helper as for the install list, given this plugin's action and list
    // accessor.
    const std::optional<QString> chosen =
        choose(plugin, "selectLocalFile", &KZCDVLocalMusic::selectVc, QStringLiteral("meter.json"));
    EXPECT_EQ(chosen, bundleFolder + QStringLiteral("/meter.json"));
    // What the user chose may be sent on.
    KZCDVFileUpload upload(delegate.get());
    // The path just chosen is accepted for upload. notice.txt, from the same folder but not
    // chosen, is refused with Error.
    EXPECT_EQ(call(upload, *delegate, "fileUpload", {*chosen})[0].result.status(), PluginResult::OK);
    EXPECT_EQ(call(upload, *delegate, "fileUpload", {bundleFolder + QStringLiteral("/notice.txt")})[0].result.status(),
              PluginResult::Error);

    delegate->answers.clear();
    call(plugin, *delegate, "selectLocalFile", {}, 0);
    KZCDVSelectMusicViewController *list = plugin.selectVc();
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return navigation->topViewController() == list && !navigation->isTransitioning(); }));
    EXPECT_EQ(list->title(), QStringLiteral("选择文件"));
    TestKit::processEvents();
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("local_file_list"))));
    // As with the install list, going back sends no answer.
    list->backAction();
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
    TestKit::processEvents();
    EXPECT_TRUE(delegate->answers.isEmpty());
}

} // namespace

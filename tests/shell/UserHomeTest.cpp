// A run writes nothing in the user's home, whatever the user does first: a
// program of its own (a child of this test, started as a user starts the
// app, with a fresh user home and no runtime folder) opens a platform page,
// picks a picture from the album, plays the message sound and starts a
// partner app, in the order its row gives. HOME names the engine's folder
// in the app home from the start, so the engine's certificate store, Qt's
// and the sound system's files land there in every order, and Qt's own
// settings (each file dialog writes them) in Library/Preferences alone.

#include "AppPaths.h"
#include "KZPictureSource.h"
#include "KZSoundEffect.h"
#include "KZURLOpener.h"
#include "KZWebTunnelProxy.h"
#include "KZWebView.h"
#include "PlatformPage.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr char kOrderVariable[] = "USER_HOME_ORDER";
constexpr char kOpenedVariable[] = "USER_HOME_OPENED";

// Every file and folder under `folder`, as paths below it.
QStringList entriesUnder(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(folder.size()));
    entries.sort();
    return entries;
}

// Every file of that name under `folder`.
QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

QFileDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Sounds that have not yet found how to play: a sound is ready (it plays, or
// would on a device) or failed once the sound system was asked.
int soundsLoading()
{
    int count = 0;
    for (const QObject *child : QCoreApplication::instance()->children()) {
        if (qstrcmp(child->metaObject()->className(), "QSoundEffect") != 0)
            continue;
        // Null, Loading, Ready, Error.
        count += child->property("status").toInt() < 2;
    }
    return count;
}

class UserHomeChild : public ::testing::Test {
protected:
    void openAPage()
    {
        testplatform::TestPlatform platform;
        ASSERT_TRUE(TestKit::loadAPlatformPage(platform, QStringLiteral("/news/index.html")));
        EXPECT_TRUE(QFileInfo::exists(AppPaths::webEngine() + QStringLiteral("/.pki/nssdb/cert9.db")));
    }

    void pickAPicture()
    {
        QImage picked;
        KZPictureSource::pickFromAlbum(nullptr, [&picked](const QImage &picture) { picked = picture; });
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(TestKit::waitUntil([&] { return (dialog = shownDialog()) != nullptr; }));
        EXPECT_EQ(dialog->directory().absolutePath(), UserEnvironment::pictures());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("photo.png"));
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(TestKit::waitUntil([&] { return !picked.isNull(); }));
        // It writes Qt's settings as it goes.
        ASSERT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));
    }

    void playTheMessageSound()
    {
        ASSERT_TRUE(KZSoundEffect::playMessageReceivedSound());
        ASSERT_TRUE(TestKit::waitUntil([] { return soundsLoading() == 0; }, std::chrono::seconds(30)));
    }

    void startAPartnerApp()
    {
        const QString opened = qEnvironmentVariable(kOpenedVariable);
        const qsizetype before = QDir(opened).entryList(QDir::Files).size();
        ASSERT_TRUE(KZURLOpener::openURL(QUrl(QStringLiteral("dlmap://open?from=portal"))));
        ASSERT_TRUE(TestKit::waitUntil([&] { return QDir(opened).entryList(QDir::Files).size() > before; },
                                       std::chrono::seconds(30)));
    }
};

TEST_F(UserHomeChild, DoesWhatItsOrderSays)
{
    const QStringList order = qEnvironmentVariable(kOrderVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (order.isEmpty())
        GTEST_SKIP() << "runs only as the child of UserHome.NothingNewThere";
    KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);
    const QString home = UserEnvironment::home();
    QImage photo(32, 32, QImage::Format_RGB32);
    photo.fill(Qt::darkBlue);
    ASSERT_TRUE(QDir().mkpath(UserEnvironment::pictures()));
    ASSERT_TRUE(photo.save(UserEnvironment::pictures() + QStringLiteral("/photo.png")));
    const QStringList before = entriesUnder(home);
    for (const QString &step : order) {
        SCOPED_TRACE(step.toStdString());
        if (step == QLatin1String("page"))
            openAPage();
        else if (step == QLatin1String("picture"))
            pickAPicture();
        else if (step == QLatin1String("sound"))
            playTheMessageSound();
        else if (step == QLatin1String("partner"))
            startAPartnerApp();
        else
            FAIL() << "no such step";
        TestKit::processEvents();
    }
    EXPECT_EQ(entriesUnder(home), before);
    // Qt's settings in one place of the app home.
    const QString settings = AppPaths::preferences() + QStringLiteral("/QtProject.conf");
    EXPECT_EQ(filesNamed(AppPaths::home(), QStringLiteral("QtProject.conf")), QStringList{settings});
    KZWebView::setBeforeEngineLoads(nullptr);
}

struct OrderCase {
    const char *name;
    const char *order;
};

void PrintTo(const OrderCase &row, std::ostream *out)
{
    *out << row.name;
}

class UserHome : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UserHome, NothingNewThere)
{
    // The partner app: a desktop opener of the test's, first on the PATH.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString opener = folder.filePath(QStringLiteral("bin/xdg-open"));
    const QString opened = folder.filePath(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(opened));
    ASSERT_TRUE(TestKit::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"$USER_HOME_OPENED/$$\"\n"));
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("UserHomeChild.*"),
        {{QLatin1String(kOrderVariable), QLatin1String(GetParam().order)},
         {QLatin1String(kOpenedVariable), opened},
         {QStringLiteral("PATH"),
          QFileInfo(opener).path() + QLatin1Char(':') + UserEnvironment::environment().value(QStringLiteral("PATH"))},
         // As a shell with no session: the sound system keeps its runtime
         // link under HOME then.
         {QStringLiteral("XDG_RUNTIME_DIR"), QString()},
         {QStringLiteral("PORTAL_TEST_NO_RUNTIME_DIR"), QStringLiteral("1")}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, UserHome,
                         ::testing::Values(OrderCase{.name = "pageFirst", .order = "page,picture,sound,partner"},
                                           OrderCase{.name = "pageLast", .order = "picture,sound,partner,page"},
                                           OrderCase{.name = "pageBetween", .order = "sound,partner,page,picture"}),
                         TestKit::RowName());

} // namespace

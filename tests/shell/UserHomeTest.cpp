// A run writes nothing in the user's home, whatever the user does first and
// whatever folders the user's session names: a program of its own (a child
// of this test, started as a user starts the app, with a fresh user home,
// no runtime folder or the session's folders of the row inside that home)
// opens a platform page, picks a picture from the album, plays the message
// sound and starts a partner app, in the order its row gives. HOME and the
// folders of each kind (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME) name the engine's folder in the app home from the start,
// so the engine's certificate store, Qt's, fontconfig's and the sound
// system's files land there in every order, and Qt's own settings (each
// file dialog writes them) in Library/Preferences alone. The sound goes to
// the user's sound server: the one the user names (PULSE_SERVER, or its
// folder PULSE_RUNTIME_PATH), else the one in the session's runtime folder,
// though its path has white space in it.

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

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kOrderVariable[] = "USER_HOME_ORDER";
constexpr char kFoldersVariable[] = "PORTAL_TEST_USER_XDG";
constexpr char kOpenedVariable[] = "USER_HOME_OPENED";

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
        KZURLOpener::openURL(QUrl(QStringLiteral("dlmap://open?from=portal")));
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
    // The session's folders as the row names them, in the user's home.
    const QStringList named = qEnvironmentVariable(kFoldersVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const char *name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = UserEnvironment::environment().value(QLatin1String(name));
        const bool inHome = !folder.isEmpty() && folder.startsWith(home + QLatin1Char('/'));
        EXPECT_EQ(inHome, named.contains(QString::fromLatin1(name).section(QLatin1Char('_'), 1, 1).toLower()))
            << name << " " << folder.toStdString();
    }
    // The process's own folders of each kind are the app's.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        EXPECT_TRUE(qEnvironmentVariable(name).startsWith(AppPaths::webEngine() + QLatin1Char('/')))
            << name << " " << qEnvironmentVariable(name).toStdString();
    }
    const QStringList before = TestKit::entriesUnder(home);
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
    EXPECT_EQ(TestKit::entriesUnder(home), before);
    // Qt's settings (the file dialog's) in one place of the app home.
    const QString settings = AppPaths::preferences() + QStringLiteral("/QtProject.conf");
    EXPECT_EQ(filesNamed(AppPaths::home(), QStringLiteral("QtProject.conf")),
              order.contains(QStringLiteral("picture")) ? QStringList{settings} : QStringList());
    KZWebView::setBeforeEngineLoads(nullptr);
}

// A sound server of the user's, as PulseAudio's and PipeWire's listen: a
// socket that counts who connects and closes each at once, on a thread of
// its own (the sound system's client waits for its answer).
class SoundServer {
public:
    explicit SoundServer(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (!QDir().mkpath(QFileInfo(path).path()) || size_t(name.size()) >= sizeof address.sun_path ||
            ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 16) != 0)
            return;
        m_thread = std::thread([this] {
            for (;;) {
                pollfd waited[2] = {{.fd = m_socket, .events = POLLIN, .revents = 0},
                                    {.fd = m_stop[0], .events = POLLIN, .revents = 0}};
                if (::poll(waited, 2, -1) < 0 && errno != EINTR)
                    return;
                // What is waiting is taken, the last time too.
                int client;
                while ((client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    ++m_reached;
                    ::close(client);
                }
                if (waited[1].revents != 0)
                    return;
            }
        });
    }
    ~SoundServer()
    {
        stop();
        for (const int descriptor : {m_socket, m_stop[0], m_stop[1]}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool listening() const { return m_thread.joinable(); }
    // Once whoever would connect has: how many did.
    int stop()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t written = ::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        return m_reached;
    }

private:
    int m_socket = -1;
    int m_stop[2] = {-1, -1};
    int m_reached = 0;
    std::thread m_thread;
};

struct OrderCase {
    const char *name;
    const char *order;
    // The folders of each kind the user's session names (config, data,
    // cache, state, runtime); none, and no runtime folder, by default.
    const char *sessionFolders = "";
    // Where the user's sound server listens, if one does ("~" is the user's
    // home); a server in the session's runtime folder that is not the one
    // named there must not be reached.
    const char *soundServer = nullptr;
    // What else the user's start names; "~" is the user's home.
    QList<std::pair<const char *, const char *>> variables = {};
    // The user's home: a folder of that name.
    const char *home = "user";
};

void PrintTo(const OrderCase &row, std::ostream *out)
{
    *out << row.name;
}

class UserHome : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UserHome, NothingNewThere)
{
    const OrderCase &row = GetParam();
    // The partner app: a desktop opener of the test's, first on the PATH.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString opener = folder.filePath(QStringLiteral("bin/xdg-open"));
    const QString opened = folder.filePath(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(opened));
    ASSERT_TRUE(TestKit::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"$USER_HOME_OPENED/$$\"\n"));
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    const QString home = folder.filePath(QString::fromUtf8(row.home));
    auto inHome = [&home](const char *path) { return QString::fromUtf8(path).replace(QLatin1Char('~'), home); };
    std::optional<SoundServer> server;
    std::optional<SoundServer> runtimeServer;
    const QString inRuntime = inHome("~/session-runtime/pulse/native");
    if (row.soundServer) {
        server.emplace(inHome(row.soundServer));
        ASSERT_TRUE(server->listening());
    }
    if (row.soundServer && inHome(row.soundServer) != inRuntime &&
        QString::fromLatin1(row.sessionFolders).split(QLatin1Char(',')).contains(QStringLiteral("runtime"))) {
        runtimeServer.emplace(inRuntime);
        ASSERT_TRUE(runtimeServer->listening());
    }
    QList<std::pair<QString, QString>> variables{
        {QLatin1String(kOrderVariable), QLatin1String(row.order)},
        {QLatin1String(kOpenedVariable), opened},
        {QStringLiteral("PATH"),
         QFileInfo(opener).path() + QLatin1Char(':') + UserEnvironment::environment().value(QStringLiteral("PATH"))},
        {QStringLiteral("PORTAL_TEST_USER_HOME"), home},
        // As a shell with no session, unless the row names a runtime
        // folder: the sound system keeps its runtime link under the config
        // folder then.
        {QStringLiteral("XDG_RUNTIME_DIR"), QString()},
        {QStringLiteral("PORTAL_TEST_NO_RUNTIME_DIR"), QStringLiteral("1")},
        {QStringLiteral("PULSE_SERVER"), QString()},
        {QStringLiteral("PULSE_RUNTIME_PATH"), QString()},
        {QLatin1String(kFoldersVariable), QLatin1String(row.sessionFolders)}};
    for (const auto &[name, value] : row.variables)
        variables.append({QLatin1String(name), inHome(value)});
    const TestKit::ChildRun child = TestKit::runChildTest(QStringLiteral("UserHomeChild.*"), variables);
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    if (server) {
        EXPECT_GT(server->stop(), 0) << "the sound did not go to the user's sound server";
    }
    if (runtimeServer) {
        EXPECT_EQ(runtimeServer->stop(), 0) << "the sound went to the runtime folder's server";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, UserHome,
    ::testing::Values(
        OrderCase{.name = "pageFirst", .order = "page,picture,sound,partner"},
        OrderCase{.name = "pageLast", .order = "picture,sound,partner,page"},
        OrderCase{.name = "pageBetween", .order = "sound,partner,page,picture"},
        OrderCase{.name = "configNamed", .order = "page,picture,sound,partner", .sessionFolders = "config"},
        OrderCase{.name = "dataNamed", .order = "page,picture,sound,partner", .sessionFolders = "data"},
        OrderCase{.name = "cacheNamed", .order = "page,picture,sound,partner", .sessionFolders = "cache"},
        OrderCase{.name = "stateNamed", .order = "page,picture,sound,partner", .sessionFolders = "state"},
        OrderCase{.name = "runtimeNamed", .order = "sound,page,picture,partner", .sessionFolders = "runtime"},
        OrderCase{.name = "runtimeNamedWithASoundServer",
                  .order = "sound,page,picture,partner",
                  .sessionFolders = "runtime",
                  .soundServer = "~/session-runtime/pulse/native"},
        OrderCase{.name = "allNamed",
                  .order = "page,picture,sound,partner",
                  .sessionFolders = "config,data,cache,state,runtime",
                  .soundServer = "~/session-runtime/pulse/native"},
        // The sound server and its folder the user names stay the user's.
        OrderCase{.name = "soundServerNamed",
                  .order = "sound",
                  .sessionFolders = "runtime",
                  .soundServer = "~/own-server/native",
                  .variables = {{"PULSE_SERVER", "unix:~/own-server/native"}}},
        OrderCase{.name = "soundRuntimeNamed",
                  .order = "sound",
                  .sessionFolders = "runtime",
                  .soundServer = "~/own-runtime/native",
                  .variables = {{"PULSE_RUNTIME_PATH", "~/own-runtime"}}},
        // The server list the sound system reads is split at white space.
        OrderCase{.name = "runtimeWithWhiteSpace",
                  .order = "sound",
                  .sessionFolders = "runtime",
                  .soundServer = "~/session-runtime/pulse/native",
                  .home = "a home"}),
    TestKit::RowName());

} // namespace

// Nothing of the engine's own reaches the user: a load that fails keeps what
// the view showed (its English error page never shows, and the view's
// history gains no entry), a page's questions are the app's own alerts and
// file chooser (the engine's are a desktop's English dialogs), and a page
// whose renderer ended loads again. Real pages of the test platform over
// loopback in a view of the app's.

#include "KZWebView.h"

#include "AlertView.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "EnginePageText.h"
#include "KitTesting.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

using testplatform::Answer;

QByteArray pageHtml(const char *title, const QByteArray &body, const char *extra = "")
{
    return QByteArray("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title></head><body style=\"margin:0;background:#2a6\">" + body + extra + "</body></html>";
}

using TestKit::noEngineWords;

// Dialogs of Qt's own that a page could open (an alert's message box, a
// prompt's input box, a file dialog that is not the app's): each is written
// down and closed at once, so that a test sees it rather than waiting under
// it.
class ForeignDialogs : public QObject {
public:
    ForeignDialogs()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sweep(); });
        m_timer.start();
    }
    QStringList seen;

private:
    void sweep()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible())
                continue;
            auto *files = qobject_cast<QFileDialog *>(widget);
            const bool apps = files && files->testOption(QFileDialog::DontUseNativeDialog) &&
                              files->windowTitle().startsWith(QStringLiteral("选择"));
            if (!qobject_cast<QMessageBox *>(widget) && !qobject_cast<QInputDialog *>(widget) && (!files || apps))
                continue;
            seen.append(widget->metaObject()->className() + QStringLiteral(": ") + widget->windowTitle());
            static_cast<QDialog *>(widget)->reject();
        }
    }
    QTimer m_timer;
};

// The user, answering what the app shows: the engine asks from inside a
// call that returns the answer, so the answer comes from the event loop
// that runs meanwhile, not after it. Looks until `act` has acted.
class WhenShown : public QObject {
public:
    explicit WhenShown(std::function<bool()> act) : m_act(std::move(act))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_act())
                m_timer.stop();
        });
        m_timer.start();
    }

private:
    std::function<bool()> m_act;
    QTimer m_timer;
};

// A view of the app's on a page of the test platform, whose certificate it
// is pinned to.
class EnginePageTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform.start());
        host = platform.host();
        pinned = home.path() + QStringLiteral("/pinned.pem");
        ASSERT_TRUE(platform.writeCertificate(pinned));
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), pinned));
        platform.setAnswer(QStringLiteral("/first.html"),
                           Answer::raw(200, pageHtml("first", "<p id=\"t\">first page</p>"), "text/html"));
        platform.setAnswer(QStringLiteral("/later.html"),
                           Answer::raw(200, pageHtml("later", "<p>later page</p>"), "text/html"));
        // In a window of its own, as the app's views lie in its window.
        window = std::make_unique<QWidget>();
        window->resize(320, 480);
        view = std::make_unique<KZWebView>(window.get());
        view->resize(320, 480);
        view->setPageBackground(Qt::white);
        view->acceptPinnedCertificates();
        window->show();
    }

    void TearDown() override
    {
        view.reset();
        window.reset();
        TestKit::processEvents();
        EXPECT_TRUE(dialogs.seen.isEmpty()) << dialogs.seen.join(QStringLiteral("; ")).toStdString();
        platform.stop();
        AppConfig::shared().reset();
    }

    QUrl address(const char *path) const { return QUrl(QStringLiteral("https://%1%2").arg(host, path)); }

    // Loads the page as a link would; whether it loaded (nullopt: no end).
    std::optional<bool> load(const QUrl &url,
                             std::chrono::milliseconds bound = std::chrono::milliseconds(TestKit::kFirstPageLoadMs))
    {
        QSignalSpy finished(view.get(), &KZWebView::loadFinished);
        view->load(url);
        if (!TestKit::waitUntil([&] { return !finished.isEmpty(); }, bound))
            return std::nullopt;
        return finished.first().first().toBool();
    }

    // The page's answer to a script. It lands in state of its own: a wait
    // that gave up never has it write into a frame that has ended.
    QVariant evaluate(const QString &script) { return TestKit::evaluate(*view, script); }

    // What the page says, and where it is.
    QString shown() { return TestKit::shownText(*view); }

    // A page with a file input of these attributes.
    QUrl inputPage(const QByteArray &attributes)
    {
        platform.setAnswer(QStringLiteral("/input.html"),
                           Answer::raw(200,
                                       pageHtml("input", "<input id=\"f\" type=\"file\" "
                                                         "style=\"width:300px;height:60px\" " +
                                                             attributes + ">"),
                                       "text/html"));
        return address("/input.html");
    }

    // A real click at the element's centre, as a user's.
    void clickOn(const QString &id)
    {
        const QVariantList at =
            evaluate(QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                                    "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                         .arg(id))
                .toList();
        QWidget *surface = view->engineView() ? view->engineView()->focusProxy() : nullptr;
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier,
                          QPoint(qRound(at.value(0).toDouble()), qRound(at.value(1).toDouble())));
    }

    testplatform::TestPlatform platform;
    QString host;
    QString pinned;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<KZWebView> view;
    ForeignDialogs dialogs;
};

// ---- A load that fails ----

class FailedLoad;

struct FailureRow {
    const char *name;
    // From now on the platform's pages fail to load this way; then they load again.
    void (*fail)(FailedLoad &);
    void (*mend)(FailedLoad &);
};

void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class FailedLoad : public EnginePageTest, public ::testing::WithParamInterface<FailureRow> {
public:
    void stopPlatform() { platform.stop(); }
    void startPlatform() { ASSERT_TRUE(platform.start(QUrl(address("/")).port())); }
    // Another server on the platform's address, whose certificate nobody
    // pinned.
    void startStranger()
    {
        platform.stop();
        ASSERT_TRUE(stranger.start(QUrl(address("/")).port()));
    }
    void stopStranger()
    {
        stranger.stop();
        startPlatform();
    }
    void askForPassword()
    {
        Answer asking = Answer::raw(401, "password", "text/plain");
        asking.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"platform\"")));
        platform.setAnswer(QStringLiteral("/first.html"), asking);
        platform.setAnswer(QStringLiteral("/later.html"), asking);
    }
    void answerPages()
    {
        platform.setAnswer(QStringLiteral("/first.html"),
                           Answer::raw(200, pageHtml("first", "<p id=\"t\">first page</p>"), "text/html"));
        platform.setAnswer(QStringLiteral("/later.html"),
                           Answer::raw(200, pageHtml("later", "<p>later page</p>"), "text/html"));
    }

    testplatform::TestPlatform stranger;
};

TEST_P(FailedLoad, KeepsWhatTheViewShowedAndTheNextLoadWorks)
{
    const FailureRow &row = GetParam();
    TestKit::LogCapture log;

    // A first load that fails shows nothing.
    row.fail(*this);
    ASSERT_EQ(load(address("/first.html")), std::optional<bool>(false));
    const QString first = shown();
    EXPECT_TRUE(noEngineWords(first));
    EXPECT_EQ(first, QStringLiteral(" @ about:blank"));
    EXPECT_FALSE(view->canGoBack());
    EXPECT_TRUE(KitTesting::isBlank(view->grab().toImage()));
    EXPECT_NE(QString::fromStdString(log.text())
                  .indexOf(QStringLiteral("page did not load: https://%1/first.html").arg(host)),
              -1);

    row.mend(*this);
    ASSERT_EQ(load(address("/first.html")), std::optional<bool>(true));
    const QString before = shown();
    EXPECT_TRUE(before.startsWith(QStringLiteral("first page @ "))) << before.toStdString();
    // The page's first frame may come after its load.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !KitTesting::isBlank(view->grab().toImage()); }));
    const QImage beforeShot = view->grab().toImage();

    // A later load that fails leaves the page shown, and no step back to it.
    row.fail(*this);
    ASSERT_EQ(load(address("/later.html")), std::optional<bool>(false));
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(view->url(), address("/first.html"));
    EXPECT_FALSE(view->canGoBack());
    EXPECT_EQ(view->grab().toImage(), beforeShot);

    row.mend(*this);
    ASSERT_EQ(load(address("/later.html")), std::optional<bool>(true));
    EXPECT_TRUE(shown().startsWith(QStringLiteral("later page @ ")));
    EXPECT_TRUE(view->canGoBack());
}

const FailureRow kFailures[] = {
    {.name = "StoppedPlatform",
     .fail = [](FailedLoad &t) { t.stopPlatform(); },
     .mend = [](FailedLoad &t) { t.startPlatform(); }},
    {.name = "UntrustedCertificate",
     .fail = [](FailedLoad &t) { t.startStranger(); },
     .mend = [](FailedLoad &t) { t.stopStranger(); }},
    {.name = "PasswordAsked",
     .fail = [](FailedLoad &t) { t.askForPassword(); },
     .mend = [](FailedLoad &t) { t.answerPages(); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, FailedLoad, ::testing::ValuesIn(kFailures), TestKit::RowName());

// ---- A page's questions ----

struct QuestionRow {
    const char *name;
    // Its value becomes the page's answer.
    const char *script;
    // The app's alert: its text and buttons, the one tapped; none: no alert.
    const char *alert = nullptr;
    QStringList buttons = {};
    const char *tap = nullptr;
    const char *answer;
};

void PrintTo(const QuestionRow &row, std::ostream *out)
{
    *out << row.name;
}

class PageQuestion : public EnginePageTest, public ::testing::WithParamInterface<QuestionRow> {};

TEST_P(PageQuestion, IsTheAppsOwn)
{
    const QuestionRow &row = GetParam();
    ASSERT_EQ(load(address("/first.html")), std::optional<bool>(true));
    std::optional<KitTesting::AlertContent> seen;
    Qt::TextFormat format = Qt::AutoText;
    WhenShown user([&] {
        const std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert();
        if (!alert || !row.alert)
            return false;
        seen = alert;
        if (const auto *label = AlertView::visibleAlerts().last()->findChild<QLabel *>(QStringLiteral("alertMessage")))
            format = label->textFormat();
        EXPECT_TRUE(KitTesting::tapAlertButton(QString::fromUtf8(row.tap)));
        return true;
    });
    evaluate(QStringLiteral("window.answer = undefined; setTimeout(function () { window.answer = String(%1); }, 0); 1")
                 .arg(QString::fromUtf8(row.script)));
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return evaluate(QStringLiteral("String(window.answer)")).toString() == QLatin1String(row.answer); },
        std::chrono::seconds(30)))
        << evaluate(QStringLiteral("String(window.answer)")).toString().toStdString();
    if (!row.alert) {
        EXPECT_FALSE(seen.has_value());
        EXPECT_TRUE(AlertView::visibleAlerts().isEmpty());
        return;
    }
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, QString());
    EXPECT_EQ(seen->message, QString::fromUtf8(row.alert));
    EXPECT_EQ(seen->buttons, row.buttons);
    // The page's text as it is, never read as markup.
    EXPECT_EQ(format, Qt::PlainText);
}

const QuestionRow kQuestions[] = {
    {.name = "Alert",
     .script = "(alert('电费已缴清'), 'seen')",
     .alert = "电费已缴清",
     .buttons = {QStringLiteral("确定")},
     .tap = "确定",
     .answer = "seen"},
    {.name = "AlertWithMarkup",
     .script = "(alert('<b>粗</b><br>'), 'seen')",
     .alert = "<b>粗</b><br>",
     .buttons = {QStringLiteral("确定")},
     .tap = "确定",
     .answer = "seen"},
    {.name = "ConfirmYes",
     .script = "confirm('确认缴费？')",
     .alert = "确认缴费？",
     .buttons = {QStringLiteral("取消"), QStringLiteral("确定")},
     .tap = "确定",
     .answer = "true"},
    {.name = "ConfirmNo",
     .script = "confirm('确认缴费？')",
     .alert = "确认缴费？",
     .buttons = {QStringLiteral("取消"), QStringLiteral("确定")},
     .tap = "取消",
     .answer = "false"},
    // No question with a text box in the app: answered as cancelled.
    {.name = "Prompt", .script = "prompt('户号', '0001')", .answer = "null"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PageQuestion, ::testing::ValuesIn(kQuestions), TestKit::RowName());

// A page that asks to stay is left as on a phone, with no question.
TEST_F(EnginePageTest, APageThatAsksToStayIsLeftWithoutAQuestion)
{
    platform.setAnswer(QStringLiteral("/stay.html"),
                       Answer::raw(200,
                                   pageHtml("stay", "<p id=\"t\">stay</p>",
                                            "<script>window.onbeforeunload = function (e) { e.preventDefault(); "
                                            "e.returnValue = 'stay'; return 'stay'; };</script>"),
                                   "text/html"));
    ASSERT_EQ(load(address("/stay.html")), std::optional<bool>(true));
    QStringList asked;
    WhenShown user([&] {
        if (const std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert()) {
            asked.append(alert->message);
            KitTesting::tapAlertButton(alert->buttons.last());
        }
        return false;
    });
    // The engine asks only for a page the user has acted on.
    clickOn(QStringLiteral("t"));
    ASSERT_EQ(load(address("/later.html"), std::chrono::seconds(30)), std::optional<bool>(true));
    EXPECT_TRUE(shown().startsWith(QStringLiteral("later page @ ")));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral("; ")).toStdString();
}

// ---- A page's file input ----

struct FileInputRow {
    const char *name;
    const char *input; // the input's attributes
    QFileDialog::FileMode mode;
    const char *title;
    bool choose;       // or cancel
    const char *files; // what the page then holds
};

void PrintTo(const FileInputRow &row, std::ostream *out)
{
    *out << row.name;
}

class PageFileInput : public EnginePageTest, public ::testing::WithParamInterface<FileInputRow> {};

TEST_P(PageFileInput, OpensTheAppsFileChooserOnTheUsersHome)
{
    const FileInputRow &row = GetParam();
    const QString chosen = UserEnvironment::home() + QStringLiteral("/账单.txt");
    ASSERT_TRUE(TestKit::writeFile(chosen, "bill"));
    ASSERT_EQ(load(inputPage(row.input)), std::optional<bool>(true));
    struct Seen {
        QString title;
        bool apps = false;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QString folder;
    };
    std::optional<Seen> seen;
    WhenShown user([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            seen = Seen{dialog->windowTitle(), dialog->testOption(QFileDialog::DontUseNativeDialog), dialog->fileMode(),
                        dialog->directory().absolutePath()};
            if (row.choose)
                dialog->selectFile(chosen);
            QMetaObject::invokeMethod(dialog, row.choose ? "accept" : "reject");
            return true;
        }
        return false;
    });
    clickOn(QStringLiteral("f"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return seen.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(seen->title, QString::fromUtf8(row.title));
    EXPECT_TRUE(seen->apps);
    EXPECT_EQ(seen->mode, row.mode);
    EXPECT_EQ(seen->folder, UserEnvironment::home());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            return evaluate(QStringLiteral("Array.from(document.getElementById('f').files).map(function (f) { return "
                                           "f.name + ':' + f.size; }).join(',')"))
                       .toString() == QString::fromUtf8(row.files);
        },
        std::chrono::seconds(30)));
}

const FileInputRow kFileInputs[] = {
    {.name = "OneFile",
     .input = "",
     .mode = QFileDialog::ExistingFile,
     .title = "选择文件",
     .choose = true,
     .files = "账单.txt:4"},
    {.name = "SeveralFiles",
     .input = "multiple",
     .mode = QFileDialog::ExistingFiles,
     .title = "选择文件",
     .choose = true,
     .files = "账单.txt:4"},
    {.name = "Cancelled",
     .input = "",
     .mode = QFileDialog::ExistingFile,
     .title = "选择文件",
     .choose = false,
     .files = ""},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PageFileInput, ::testing::ValuesIn(kFileInputs), TestKit::RowName());

// ---- A view closed while its page asks ----

QFileDialog *visibleFileDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

class ViewClosedWhileAsking;

struct ClosedRow {
    const char *name;
    void (*ask)(ViewClosedWhileAsking &);
    bool (*asking)();
};

void PrintTo(const ClosedRow &row, std::ostream *out)
{
    *out << row.name;
}

class ViewClosedWhileAsking : public EnginePageTest, public ::testing::WithParamInterface<ClosedRow> {
public:
    void click(const QString &id) { clickOn(id); }
    void run(const QString &script) { view->runJavaScript(script); }
};

// The question goes with the page's view, and the page once the engine's
// call that asked has returned.
TEST_P(ViewClosedWhileAsking, TakesTheQuestionAlong)
{
    const ClosedRow &row = GetParam();
    ASSERT_EQ(load(inputPage({})), std::optional<bool>(true));
    QPointer<QWebEnginePage> page = qobject_cast<QWebEngineView *>(view->engineView())->page();
    bool closed = false;
    WhenShown user([&] {
        if (!row.asking())
            return false;
        view.reset();
        closed = true;
        return true;
    });
    row.ask(*this);
    ASSERT_TRUE(TestKit::waitUntil([&] { return closed; }, std::chrono::seconds(30)));
    EXPECT_TRUE(TestKit::waitUntil([&] { return !row.asking(); }));
    EXPECT_TRUE(TestKit::waitUntil([&] { return page.isNull(); }));
}

const ClosedRow kClosed[] = {
    {.name = "Alert",
     .ask =
         [](ViewClosedWhileAsking &t) {
             t.run(QStringLiteral("setTimeout(function () { alert('电费已缴清'); }, 0); 1"));
         },
     .asking = [] { return !AlertView::visibleAlerts().isEmpty(); }},
    {.name = "FileInput",
     .ask = [](ViewClosedWhileAsking &t) { t.click(QStringLiteral("f")); },
     .asking = [] { return visibleFileDialog() != nullptr; }},
};

INSTANTIATE_TEST_SUITE_P(Questions, ViewClosedWhileAsking, ::testing::ValuesIn(kClosed), TestKit::RowName());

// ---- A renderer that ended ----

TEST_F(EnginePageTest, APageWhoseRendererEndedLoadsAgainOncePerPageOpened)
{
    TestKit::LogCapture log;
    ASSERT_EQ(load(address("/first.html")), std::optional<bool>(true));
    auto *engine = qobject_cast<QWebEngineView *>(view->engineView());
    ASSERT_NE(engine, nullptr);
    QSignalSpy started(view.get(), &KZWebView::loadStarted);
    QSignalSpy finished(view.get(), &KZWebView::loadFinished);
    auto endRenderer = [&] {
        const qint64 pid = engine->page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        QSignalSpy ended(engine->page(), &QWebEnginePage::renderProcessTerminated);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(TestKit::waitUntil([&] { return !ended.isEmpty(); }, std::chrono::seconds(30)));
    };
    auto logged = [&log](const char *words) { return QString::fromStdString(log.text()).count(QLatin1String(words)); };

    // Its page comes back, as any load does.
    endRenderer();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(shown().startsWith(QStringLiteral("first page @ ")));
    EXPECT_EQ(logged("the page loads again"), 1);

    // Ended again before another page was opened: left as it is, not loaded
    // again and again.
    started.clear();
    finished.clear();
    endRenderer();
    ASSERT_TRUE(TestKit::waitUntil([&] { return logged("it ended again") == 1; }));
    EXPECT_FALSE(TestKit::waitUntil([&] { return !started.isEmpty(); }, std::chrono::seconds(2)));

    // A page opened: the next end loads it again.
    ASSERT_EQ(load(address("/later.html")), std::optional<bool>(true));
    started.clear();
    finished.clear();
    endRenderer();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(shown().startsWith(QStringLiteral("later page @ ")));
    EXPECT_EQ(logged("the page loads again"), 2);
}

} // namespace

#include "KitFixture.h"

#include "AlertView.h"
#include "KZFileDialog.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "NavigationBar.h"
#include "NavigationController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QWindow>

TEST_F(KitTest, CoverWindowsStackByLevelAndHandKeyStatusBack)
{
    EXPECT_TRUE(window->isKeyWindow());
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    window->setRootViewController(root);
    takeLog();

    // The remote lock comes first here; the gesture lock shown later must
    // still lie below it.
    QPointer<Window> remote = new Window;
    remote->setObjectName(QStringLiteral("remoteLock"));
    remote->setWindowLevel(WindowLevel::Alert);
    auto *remotePage = new RecordingPage(QStringLiteral("remote"), &log);
    remote->setRootViewController(remotePage);
    remote->makeKeyAndVisible();
    EXPECT_TRUE(remote->isKeyWindow());
    EXPECT_EQ(takeLog(), (QStringList{"remote:load", "remote:willAppear", "remote:didAppear"}));

    QPointer<Window> gesture = new Window;
    gesture->setObjectName(QStringLiteral("gestureLock"));
    gesture->setWindowLevel(WindowLevel::StatusBar);
    gesture->makeKeyAndVisible();
    EXPECT_EQ(window->coverWindows(), (QList<Window *>{gesture, remote}));
    // The layer of the main window that a tap in the middle meets.
    const auto layerAtCentre = [&] {
        QWidget *widget = window->childAt(window->rect().center());
        while (widget && widget->parentWidget() != window.get())
            widget = widget->parentWidget();
        return widget;
    };
    EXPECT_EQ(layerAtCentre(), remote);
    // Covers do not take the page below off the screen.
    EXPECT_TRUE(log.isEmpty());

    // An alert of the app lies over its pages but under the locks; one at
    // the alert level lies over them.
    auto *alert = new AlertView({}, QStringLiteral("请去设置页面绑定摇一摇相关联的应用"), {}, {QStringLiteral("确定")});
    alert->show();
    EXPECT_EQ(layerAtCentre(), remote);
    auto *front = new AlertView(QStringLiteral("此设备电力应用数据已被清空，如有疑问请拨打90710。"), {},
                                QStringLiteral("知道了"));
    front->setWindowLevel(WindowLevel::Alert);
    front->show();
    EXPECT_EQ(layerAtCentre(), front);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
    EXPECT_EQ(layerAtCentre(), remote);

    // Unlocking: each lock hands key status back and goes.
    remote->setWindowLevel(WindowLevel::Normal);
    EXPECT_EQ(window->coverWindows(), (QList<Window *>{remote, gesture}));
    gesture->makeKey();
    delete remote;
    EXPECT_TRUE(gesture->isKeyWindow());
    window->makeKey();
    delete gesture;
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(layerAtCentre(), alert);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    EXPECT_EQ(layerAtCentre(), root);

    // A key cover that just goes leaves the main window key.
    auto *stray = new Window;
    stray->makeKeyAndVisible();
    delete stray;
    EXPECT_EQ(Window::keyWindow(), window.get());
}

TEST_F(KitTest, ALayerInFrontHoldsEveryInputUntilItGoes)
{
    using Make = std::function<QWidget *()>;
    // Lock-like covers with buttons of their own, and an alert at the alert
    // level.
    const auto cover = [](WindowLevel level) {
        return [level]() -> QWidget * {
            auto *lock = new Window;
            lock->setWindowLevel(level);
            lock->setAutoFillBackground(true);
            auto *button = new QPushButton(QStringLiteral("拨打"), lock);
            button->setGeometry(10, 310, 300, 40);
            new QPushButton(QStringLiteral("其他"), lock);
            lock->makeKeyAndVisible();
            return lock;
        };
    };
    const struct {
        const char *name;
        Make show;
        bool opaque;
    } cases[] = {
        {"status-bar cover", cover(WindowLevel::StatusBar), true},
        {"alert-level cover", cover(WindowLevel::Alert), true},
        {"alert-level alert",
         [] {
             // No button: the sweep's clicks cannot take it away.
             auto *alert = new AlertView(QStringLiteral("此设备电力应用数据已被清空"), {});
             alert->setWindowLevel(WindowLevel::Alert);
             alert->show();
             return alert;
         },
         false},
    };
    int shortcuts = 0;
    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The app under it: a button, a text field with the focus, a scrolled
        // area, and an alert of the app open.
        auto *root = new RecordingPage(QStringLiteral("root"), &log);
        window->setRootViewController(root);
        root->setAutoFillBackground(true);
        QPalette magenta = root->palette();
        magenta.setColor(QPalette::Window, Qt::magenta);
        root->setPalette(magenta);
        int taps = 0;
        auto *button = new QPushButton(QStringLiteral("消息"), root);
        button->setGeometry(0, 0, 320, 40);
        QObject::connect(button, &QPushButton::clicked, [&] { ++taps; });
        auto *field = new QLineEdit(root);
        field->setGeometry(0, 40, 320, 40);
        auto *area = new QScrollArea(root);
        area->setGeometry(0, 80, 320, 480);
        auto *tall = new QWidget;
        tall->setFixedSize(300, 3000);
        area->setWidget(tall);
        root->show();
        auto *appAlert = new AlertView({}, QStringLiteral("网络异常"), {}, {QStringLiteral("确定")});
        int appAlertTaps = 0;
        QObject::connect(appAlert, &AlertView::clickedButtonAtIndex, [&] { ++appAlertTaps; });
        appAlert->show();
        field->setFocus();
        TestKit::processEvents();

        QPointer<QWidget> front = c.show();
        TestKit::processEvents();
        ASSERT_EQ(window->inputHolder(), front.data());
        KitTesting::InputBeside beside(window.get(), [&] { return front.data(); });
        QStringList focusOutside;
        KitTesting::sweepInput(window.get(), [&] {
            QWidget *focus = window->focusWidget();
            if (focus != front && !front->isAncestorOf(focus))
                focusOutside.append(focus ? QLatin1String(focus->metaObject()->className()) : QStringLiteral("none"));
        });
        EXPECT_EQ(beside.reached, QStringList());
        EXPECT_EQ(focusOutside, QStringList());
        EXPECT_EQ(taps, 0);
        EXPECT_EQ(appAlertTaps, 0);
        EXPECT_EQ(shortcuts, 0);
        EXPECT_EQ(field->text(), QString());
        EXPECT_EQ(area->verticalScrollBar()->value(), 0);
        if (c.opaque) {
            // No pixel of the app shows: the same picture without it.
            const QImage locked = window->grab().toImage();
            root->hide();
            appAlert->hide();
            EXPECT_EQ(window->grab().toImage(), locked);
            root->show();
            appAlert->show();
            window->restack();
        }

        // Gone, it leaves the app as it was.
        delete front;
        TestKit::processEvents();
        EXPECT_EQ(window->inputHolder(), nullptr);
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
        EXPECT_EQ(appAlertTaps, 1);
        KitTesting::tap(button);
        EXPECT_EQ(taps, 1);
        EXPECT_TRUE(field->isEnabled());
    }
}

namespace {

// A lock-like cover with its one button, made key before it shows, as the
// locks do.
Window *showLock(WindowLevel level)
{
    auto *lock = new Window;
    lock->setWindowLevel(level);
    lock->setAutoFillBackground(true);
    auto *button = new QPushButton(QStringLiteral("拨打"), lock);
    button->setObjectName(QStringLiteral("dial"));
    button->setGeometry(10, 310, 300, 40);
    lock->makeKey();
    lock->show();
    TestKit::processEvents();
    return lock;
}

// The app's windows beside the main one that are on the screen.
QList<QWidget *> windowsBeside(QWidget *main)
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != main && widget->isVisible())
            shown.append(widget);
    }
    return shown;
}

// Keys as the window system gives them: to whatever has the focus.
void typeThroughWindow(QWidget *top, const char *text)
{
    for (; *text; ++text)
        QTest::keyClick(top->windowHandle(), *text);
}

// A page with a text field that has the focus, in an active window.
QLineEdit *focusedField(MainWindow *window, QStringList *log)
{
    auto *root = new RecordingPage(QStringLiteral("root"), log);
    window->setRootViewController(root);
    auto *field = new QLineEdit(root);
    field->setGeometry(0, 40, 320, 40);
    field->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    TestKit::processEvents();
    return field;
}

} // namespace

TEST_F(KitTest, NoOtherWindowOfTheAppIsUsableAboveALayerInFront)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("code.png"));
    QImage(8, 8, QImage::Format_RGB32).save(picture);
    QStringList chosen;
    const auto picker = [&] {
        QFileDialog *dialog = KZFileDialog::make(window.get(), QStringLiteral("选择图片"), dir.path());
        dialog->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(dialog, &QFileDialog::fileSelected, [&](const QString &path) { chosen.append(path); });
        dialog->open();
        dialog->selectFile(picture);
        return dialog;
    };
    focusedField(window.get(), &log);
    int menuChoices = 0;
    const struct {
        const char *name;
        std::function<QWidget *()> show;
    } layers[] = {
        {"the gesture lock's level", [] { return showLock(WindowLevel::StatusBar); }},
        {"the remote lock's level", [] { return showLock(WindowLevel::Alert); }},
        {"an alert at the alert level",
         [] {
             auto *alert = new AlertView(QStringLiteral("此设备电力应用数据已被清空"), {}, QStringLiteral("知道了"));
             alert->setWindowLevel(WindowLevel::Alert);
             alert->show();
             return alert;
         }},
    };
    for (const auto &layer : layers) {
        SCOPED_TRACE(layer.name);
        // Open as the lock comes: a picker, a page's menu and a window of none.
        QPointer<QFileDialog> dialog = picker();
        auto *loose = new QWidget;
        loose->setAttribute(Qt::WA_DeleteOnClose);
        loose->show();
        // Last: a window shown closes the popups open.
        auto *menu = new QMenu(window.get());
        QObject::connect(menu->addAction(QStringLiteral("复制")), &QAction::triggered, [&] { ++menuChoices; });
        menu->popup(window->mapToGlobal(QPoint(20, 60)));
        TestKit::processEvents();
        ASSERT_EQ(windowsBeside(window.get()).size(), 3);

        QPointer<QWidget> lock = layer.show();
        EXPECT_EQ(windowsBeside(window.get()), QList<QWidget *>());
        EXPECT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));

        // One that a page opens under the lock goes too, and what reaches
        // it before it has gone chooses nothing.
        dialog = picker();
        menu->popup(window->mapToGlobal(QPoint(20, 60)));
        QTest::keyClick(dialog, Qt::Key_Return);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        TestKit::processEvents();
        EXPECT_EQ(windowsBeside(window.get()), QList<QWidget *>());
        EXPECT_EQ(chosen, QStringList());
        EXPECT_EQ(menuChoices, 0);

        window->makeKey();
        delete lock;
        TestKit::processEvents();
        delete menu;
    }
    // Without a lock the picker chooses again.
    QPointer<QFileDialog> dialog = picker();
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList{picture});
}

// A window of none (a page's own top-level window) shown while a lock is up
// is closed at the next turn; shown without a lock it stays.
TEST_F(KitTest, AWindowOfNoneShownWhileALockIsUpIsClosed)
{
    for (const WindowLevel level : {WindowLevel::StatusBar, WindowLevel::Alert}) {
        SCOPED_TRACE(int(level));
        QPointer<Window> lock = showLock(level);
        QPointer<QWidget> loose = new QWidget;
        loose->setAttribute(Qt::WA_DeleteOnClose);
        loose->resize(120, 80);
        loose->show();
        EXPECT_TRUE(TestKit::waitUntil([&] { return loose.isNull(); }));
        EXPECT_EQ(windowsBeside(window.get()), QList<QWidget *>());
        window->makeKey();
        delete lock;
        delete loose;
    }
    QPointer<QWidget> loose = new QWidget;
    loose->resize(120, 80);
    loose->show();
    TestKit::processEvents();
    EXPECT_TRUE(loose && loose->isVisible());
    delete loose;
}

// Prompts and busy indicators go on the window the app's content goes on:
// the key window, but never a lock that is key.
TEST_F(KitTest, TheAppsContentGoesOnTheKeyWindowButNeverOnALock)
{
    EXPECT_EQ(Window::contentWindow(), window.get());
    auto *plain = new Window;
    plain->makeKeyAndVisible();
    EXPECT_EQ(Window::contentWindow(), plain);
    QPointer<Window> gesture = showLock(WindowLevel::StatusBar);
    EXPECT_EQ(Window::keyWindow(), gesture.data());
    EXPECT_EQ(Window::contentWindow(), window.get());
    QPointer<Window> remote = showLock(WindowLevel::Alert);
    EXPECT_EQ(Window::keyWindow(), remote.data());
    EXPECT_EQ(Window::contentWindow(), window.get());
    window->makeKey();
    delete remote;
    delete gesture;
    delete plain;
    EXPECT_EQ(Window::contentWindow(), window.get());
}

TEST_F(KitTest, TheFocusIsBackWhereItWasOnceTheLayersInFrontGo)
{
    QLineEdit *field = focusedField(window.get(), &log);
    const struct {
        const char *name;
        std::function<QList<QPointer<QWidget>>()> show;
    } cases[] = {
        {"a lock", [] { return QList<QPointer<QWidget>>{showLock(WindowLevel::StatusBar)}; }},
        {"a lock over a lock",
         [] {
             return QList<QPointer<QWidget>>{showLock(WindowLevel::StatusBar), showLock(WindowLevel::Alert)};
         }},
        {"an alert at the alert level",
         [] {
             auto *alert = new AlertView(QStringLiteral("此设备电力应用数据已被清空"), {}, QStringLiteral("知道了"));
             alert->setWindowLevel(WindowLevel::Alert);
             alert->show();
             TestKit::processEvents();
             return QList<QPointer<QWidget>>{alert};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        field->clear();
        QList<QPointer<QWidget>> layers = c.show();
        ASSERT_NE(window->inputHolder(), nullptr);
        EXPECT_FALSE(field->hasFocus());
        // Taken away as the locks go: the window key again, then each layer.
        while (!layers.isEmpty()) {
            window->makeKey();
            QPointer<QWidget> layer = layers.takeLast();
            layer->hide();
            delete layer;
        }
        TestKit::processEvents();
        EXPECT_EQ(window->inputHolder(), nullptr);
        typeThroughWindow(window.get(), "ab");
        EXPECT_EQ(field->text(), QStringLiteral("ab"));
    }
}

TEST_F(KitTest, TabOnALockGoesRoundItsButtonsNotTheBareLock)
{
    focusedField(window.get(), &log);
    QPointer<Window> lock = showLock(WindowLevel::Alert);
    auto *dial = lock->findChild<QPushButton *>(QStringLiteral("dial"));
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ShiftModifier}}) {
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab, modifiers);
            EXPECT_EQ(window->focusWidget(), dial) << i;
        }
    }
    // A cover with nothing to take the focus keeps it itself.
    delete dial;
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), lock.data());
    delete lock;
}

// What the app does under a lock after it came: a widget added to the
// window (and raised), a widget that asks for the focus, a page that turns
// itself on again. None of them shows above the lock or takes input.
TEST_F(KitTest, WhatTheAppDoesUnderALockAfterItCameTakesNoInput)
{
    QLineEdit *field = focusedField(window.get(), &log);
    QPointer<Window> lock = showLock(WindowLevel::StatusBar);
    const auto layerAtCentre = [&] {
        QWidget *widget = window->childAt(window->rect().center());
        while (widget && widget->parentWidget() != window.get())
            widget = widget->parentWidget();
        return widget;
    };

    // Added later, as a start's advert or guide is: under the lock, off.
    int lateTaps = 0;
    auto *late = new QPushButton(QStringLiteral("跳过"), window.get());
    late->setGeometry(window->rect());
    QObject::connect(late, &QPushButton::clicked, [&] { ++lateTaps; });
    late->show();
    TestKit::processEvents();
    EXPECT_EQ(layerAtCentre(), lock.data());
    KitTesting::tapThroughWindow(late);
    EXPECT_EQ(lateTaps, 0);
    EXPECT_FALSE(late->isEnabled());
    // Raising itself, as an update prompt does, leaves it under the lock.
    late->raise();
    TestKit::processEvents();
    EXPECT_EQ(layerAtCentre(), lock.data());

    const auto focusInLock = [&] {
        QWidget *focus = window->focusWidget();
        return focus == lock || lock->isAncestorOf(focus);
    };
    // Asking for the focus gets nothing: keys still go to the lock.
    field->setFocus();
    typeThroughWindow(window.get(), "ab");
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(focusInLock());

    // A page that turns itself on again under the lock: Tab stays in it.
    window->rootViewController()->setEnabled(true);
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab, i < 4 ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_TRUE(focusInLock()) << i;
    }
    typeThroughWindow(window.get(), "cd");
    EXPECT_EQ(field->text(), QString());
    delete lock;
}

TEST_F(KitTest, AStackGrabsToATwiceSizedPng)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    root->myNavTitle()->setText(QStringLiteral("门户"));
    auto *second = new RecordingPage(QStringLiteral("second"), &log);
    navigation->pushViewController(second, false);
    second->myNavTitle()->setText(QStringLiteral("我的"));
    second->showMBHudAndWithMsg(QStringLiteral("加载中"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return second->progressHUD()->opacity() == 1.0; }));

    QTemporaryDir dir;
    const QString path = qEnvironmentVariableIsSet("KIT_GRAB_DIR")
                             ? qEnvironmentVariable("KIT_GRAB_DIR") + QStringLiteral("/stack.png")
                             : dir.filePath(QStringLiteral("stack.png"));
    ASSERT_TRUE(KitImage::grabToPng(window.get(), path));
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(640, 1136));
    // The bar's top row is the default bar colour, the page below it white,
    // the busy card in the middle dark.
    EXPECT_EQ(image.pixelColor(20, 4), QColor(248, 248, 248));
    EXPECT_EQ(image.pixelColor(20, 400), QColor(Qt::white));
    EXPECT_LT(image.pixelColor(230, 660).lightness(), 60);
}

TEST_F(KitTest, ScreenshotsStayInTheBuildTreeAndShowWhatWasDrawn)
{
    const QString path = KitTesting::screenshotPath(QStringLiteral("kit-probe"));
    EXPECT_TRUE(path.startsWith(QCoreApplication::applicationDirPath() + QLatin1Char('/'))) << path.toStdString();

    QWidget page;
    page.setAutoFillBackground(true);
    page.resize(120, 60);
    page.show();
    EXPECT_TRUE(KitTesting::isBlank(KitTesting::screenshot(&page, QStringLiteral("kit-probe"))));
    EXPECT_TRUE(QFileInfo(path).isFile());
    auto *label = new QLabel(QStringLiteral("门户"), &page);
    label->show();
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(&page, QStringLiteral("kit-probe"))));
}

TEST_F(KitTest, PrefetchedAndLargePicturesMatchAPlainDecode)
{
    QTemporaryDir dir;
    // A gradient, so that any difference in decoding shows.
    auto drawn = [](QSize size, QImage::Format format) {
        QImage image(size, format);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y,
                               qRgba(x % 256, y % 256, (x + y) % 256, format == QImage::Format_RGB32 ? 255 : 200));
        return image;
    };
    struct Case {
        const char *name;
        QSize size;
        QImage::Format format;
        bool prefetch;
        bool sharedWhileCached;
    };
    const Case cases[] = {
        {"icon@2x.png", {48, 20}, QImage::Format_ARGB32, false, true},
        {"prefetched_icon@2x.png", {48, 20}, QImage::Format_ARGB32, true, true},
        // Screen-sized: decoded for the page that shows it, not kept.
        {"screen@2x.png", {640, 1136}, QImage::Format_RGB32, false, false},
        {"prefetched_screen@2x.png", {640, 1136}, QImage::Format_RGB32, true, false},
        {"prefetched_alpha@2x.png", {640, 1136}, QImage::Format_ARGB32, true, false},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(drawn(c.size, c.format).save(path)) << c.name;
        if (c.prefetch)
            KitImage::prefetch(path);
        const QPixmap first = KitImage::load(path);
        const QPixmap second = KitImage::load(path);
        QImageReader plain(path);
        EXPECT_EQ(first.toImage(), QPixmap::fromImage(plain.read()).toImage()) << c.name;
        EXPECT_EQ(first.devicePixelRatio(), 2.0) << c.name;
        EXPECT_EQ(second.toImage(), first.toImage()) << c.name;
        EXPECT_EQ(second.cacheKey() == first.cacheKey(), c.sharedWhileCached) << c.name;
    }
}

TEST_F(KitTest, TwiceSizedImagesLayOutInPoints)
{
    QTemporaryDir dir;
    QImage drawn(48, 20, QImage::Format_ARGB32);
    drawn.fill(Qt::red);
    ASSERT_TRUE(drawn.save(dir.filePath(QStringLiteral("back@2x.png"))));
    ASSERT_TRUE(drawn.save(dir.filePath(QStringLiteral("plain.png"))));

    for (const QString &name : {QStringLiteral("back.png"), QStringLiteral("back@2x.png")}) {
        const QPixmap image = KitImage::load(dir.filePath(name));
        EXPECT_EQ(image.devicePixelRatio(), 2.0) << name.toStdString();
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(24, 10)) << name.toStdString();
    }
    EXPECT_EQ(KitImage::load(dir.filePath(QStringLiteral("plain.png"))).deviceIndependentSize(), QSizeF(48, 20));
    EXPECT_TRUE(KitImage::load(dir.filePath(QStringLiteral("missing.png"))).isNull());
}

TEST_F(KitTest, TheMainWindowTakesThePhonesSizeBackWhenTheWindowSystemResizesIt)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QSize phone(MainWindow::kWidth, MainWindow::kHeight);
    for (const QSize other : {QSize(480, 720), QSize(200, 300)}) {
        // As the window system does it: the native window, not the widget.
        window->windowHandle()->resize(other);
        EXPECT_TRUE(TestKit::waitUntil([&] {
            return window->size() == phone && window->windowHandle()->size() == phone;
        })) << other.width()
            << "x" << other.height();
    }
}

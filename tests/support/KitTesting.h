#pragma once

// Helpers for tests that drive pages as a user would: find widgets, read and
// tap alerts, action sheets, bar items and tabs, read progress overlays.
// Header only: the kit library is linked by the test programs that use it.

#include "ActionSheet.h"
#include "AlertView.h"
#include "KitImage.h"
#include "NavigationBar.h"
#include "NavigationController.h"
#include "ProgressHud.h"
#include "TabBar.h"
#include "TabBarController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <optional>

namespace KitTesting {

inline QList<QWidget *> candidates(QWidget *root)
{
    QList<QWidget *> widgets;
    if (root) {
        widgets.append(root);
        widgets.append(root->findChildren<QWidget *>());
    } else {
        widgets = QApplication::allWidgets();
    }
    return widgets;
}

// The first visible widget with the object name under root (or anywhere).
inline QWidget *findWidget(const QString &objectName, QWidget *root = nullptr)
{
    for (QWidget *widget : candidates(root)) {
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The first visible label or button showing exactly the text.
inline QWidget *findWidgetWithText(const QString &text, QWidget *root = nullptr)
{
    for (QWidget *widget : candidates(root)) {
        if (!widget->isVisible())
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget); label && label->text() == text)
            return widget;
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && button->text() == text)
            return widget;
    }
    return nullptr;
}

inline void tap(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// A click (or a double click) at the widget's centre given to its window, as
// the window system gives it: whatever lies on top there gets it, and the
// halves of a double click come at one time.
inline void tapThroughWindow(QWidget *widget)
{
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
}
inline void doubleTapThroughWindow(QWidget *widget)
{
    QWidget *top = widget->window();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
}

// The event time of a click just given through a window, and the next
// click set to come a given time after it, as from a quick hand. (The test
// library spaces its clicks apart so that none makes a double click.)
inline int lastClickTime()
{
    return QTest::lastMouseTimestamp - QTest::mouseDoubleClickInterval;
}
inline void nextClickAfter(int clickTime, int milliseconds)
{
    QTest::lastMouseTimestamp = clickTime + milliseconds - 1;
}

// A horizontal drag across the widget's middle by dx, let go at the end.
inline void drag(QWidget *widget, int dx)
{
    const QPointF start(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF end = start + QPointF(dx, 0);
    QMouseEvent press(QEvent::MouseButtonPress, start, widget->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent move(QEvent::MouseMove, end, widget->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, widget->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

struct AlertContent {
    QString title;
    QString message;
    QStringList buttons; // by index
    int tag = 0;
};

// The alert shown last that is still up.
inline std::optional<AlertContent> visibleAlert()
{
    const QList<AlertView *> alerts = AlertView::visibleAlerts();
    if (alerts.isEmpty())
        return std::nullopt;
    const AlertView *alert = alerts.last();
    return AlertContent{alert->title(), alert->message(), alert->buttonTitles(), alert->tag()};
}

inline bool tapButtonOf(QWidget *owner, const QString &text)
{
    for (QAbstractButton *button : owner->findChildren<QAbstractButton *>()) {
        if (button->text() == text && button->isVisible()) {
            tap(button);
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

// Taps the button with the text on the alert shown last.
inline bool tapAlertButton(const QString &text)
{
    const QList<AlertView *> alerts = AlertView::visibleAlerts();
    return !alerts.isEmpty() && tapButtonOf(alerts.last(), text);
}

inline std::optional<QStringList> visibleActionSheetButtons()
{
    const QList<ActionSheet *> sheets = ActionSheet::visibleSheets();
    if (sheets.isEmpty())
        return std::nullopt;
    return sheets.last()->buttonTitles();
}

inline bool tapActionSheetButton(const QString &text)
{
    const QList<ActionSheet *> sheets = ActionSheet::visibleSheets();
    return !sheets.isEmpty() && tapButtonOf(sheets.last(), text);
}

// Taps the bar item (left, right or back) that shows the text.
inline bool tapBarItem(NavigationController *navigation, const QString &text)
{
    return navigation && tapButtonOf(navigation->navigationBar(), text);
}

inline bool tapTab(TabBarController *tabs, int index)
{
    const QRect rect = tabs->tabBar()->itemRect(index);
    if (rect.isEmpty())
        return false;
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, rect.center());
    return true;
}

// The progress overlays now shown on a widget, oldest first.
inline QList<ProgressHud *> visibleHuds(QWidget *parent)
{
    QList<ProgressHud *> huds;
    for (ProgressHud *hud : parent->findChildren<ProgressHud *>(Qt::FindDirectChildrenOnly)) {
        if (hud->isVisible() && !hud->isFinished())
            huds.append(hud);
    }
    return huds;
}

// Screenshots go to "screenshots" beside the test program, in the build
// tree: a test writes nothing outside its build folder or temporary home.
inline QString screenshotPath(const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// True when every pixel has one colour: nothing was drawn.
inline bool isBlank(const QImage &image)
{
    if (image.isNull())
        return true;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

// Draws the widget as the user sees it into screenshotPath(name) and answers
// the picture; a null image when it could not be written.
inline QImage screenshot(QWidget *widget, const QString &name)
{
    const QString path = screenshotPath(name);
    if (!widget || !KitImage::grabToPng(widget, path))
        return {};
    return QImage(path);
}

// Input that reached a widget of the window outside the layer `front`
// names (the window itself, which only passes input on, aside): each
// "ClassName/objectName: event type" while it lives.
class InputBeside : public QObject {
public:
    InputBeside(QWidget *top, std::function<QWidget *()> front) : m_top(top), m_front(std::move(front))
    {
        qApp->installEventFilter(this);
    }
    ~InputBeside() override { qApp->removeEventFilter(this); }
    QStringList reached;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::FocusIn:
            break;
        default:
            return false;
        }
        auto *widget = qobject_cast<QWidget *>(watched);
        QWidget *front = m_front();
        if (!widget || widget == m_top || widget->window() != m_top || (front && front->isAncestorOf(widget)) ||
            widget == front)
            return false;
        reached.append(QStringLiteral("%1/%2: %3")
                           .arg(QLatin1String(widget->metaObject()->className()), widget->objectName())
                           .arg(int(event->type())));
        return false;
    }

private:
    QWidget *m_top;
    std::function<QWidget *()> m_front;
};

// Every kind of input a user gives a window, through the window system's
// path: a click at every 10 x 10 cell; runs of Tab, Shift+Tab, Enter, space,
// End and Escape, and of Tab with space and Enter; the shake shortcut; the
// wheel both ways and a touch at every 40 x 40 cell. `afterKey` runs after
// each key (to see where the focus went).
inline void sweepInput(QWidget *top, const std::function<void()> &afterKey = {})
{
    QWindow *handle = top->windowHandle();
    for (int y = 5; y < top->height(); y += 10) {
        for (int x = 5; x < top->width(); x += 10)
            QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(x, y));
    }
    const auto key = [&](Qt::Key code, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(handle, code, modifiers);
        if (afterKey)
            afterKey();
    };
    for (const Qt::Key code : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space, Qt::Key_End, Qt::Key_Escape}) {
        for (int i = 0; i < 10; ++i)
            key(code);
    }
    for (int i = 0; i < 10; ++i)
        key(Qt::Key_Tab, Qt::ShiftModifier);
    for (int i = 0; i < 10; ++i) {
        key(Qt::Key_Tab);
        key(Qt::Key_Space);
        key(Qt::Key_Tab);
        key(Qt::Key_Return);
    }
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    static QPointingDevice *touchScreen = QTest::createTouchDevice();
    for (int y = 20; y < top->height(); y += 40) {
        for (int x = 20; x < top->width(); x += 40) {
            for (const int delta : {-120, 120}) {
                QWheelEvent wheel(QPointF(x, y), top->mapToGlobal(QPointF(x, y)), {}, QPoint(0, delta), Qt::NoButton,
                                  {}, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(handle, &wheel);
            }
            QTest::touchEvent(handle, touchScreen).press(0, QPoint(x, y));
            QTest::touchEvent(handle, touchScreen).release(0, QPoint(x, y));
        }
    }
    QCoreApplication::processEvents();
}

} // namespace KitTesting

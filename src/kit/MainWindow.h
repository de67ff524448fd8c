#pragma once

#include "Window.h"

#include <QList>
#include <QPointer>

class QChildEvent;

// The app's window on the desktop: the phone's 320 x 568 point screen, fixed
// in size, titled with the app's display name. It holds the root page, the
// cover windows above it and the alerts and action sheets, all stacked by
// level: the app's own alerts and sheets over its pages, the locks over
// those, an alert of a higher level over the locks.
//
// A layer above the normal level that is shown (a lock, an alert raised to
// its level) stands in front of the app and holds the input: everything
// beside it in the window is turned off until it goes, so no click, key,
// wheel, touch or shortcut reaches what lies under it, whatever was open
// there, and Tab and Shift+Tab go round inside it. The app's other windows
// (dialogs, pickers, menus, popups) close and take no input meanwhile. Once
// it goes, the focus is back where it was.
class MainWindow : public Window {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 568;
    // The status bar above a page of the reference screen.
    static constexpr int kStatusBarHeight = 20;

    explicit MainWindow();
    ~MainWindow() override;

    // The main window made last that still exists; null when there is none.
    static MainWindow *current();

    // Cover windows from bottom to top.
    QList<Window *> coverWindows() const;
    // Lays a widget over the app (alerts, action sheets) until it goes; at a
    // level above the normal one it lies over the covers of lower levels and
    // holds the input.
    void presentOverlay(QWidget *overlay, WindowLevel level = WindowLevel::Normal);
    QList<QWidget *> overlays() const;

    // Puts covers and overlays in their order again.
    void restack();

    // The layer that holds the input now; null when none does.
    QWidget *inputHolder() const { return m_holder; }

protected:
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    friend class Window;
    struct Overlay {
        QPointer<QWidget> widget;
        WindowLevel level = WindowLevel::Normal;
    };
    struct Layer {
        QWidget *widget;
        WindowLevel level;
    };

    void addCover(Window *window);
    // Covers and overlays from bottom to top.
    QList<Layer> layers() const;
    // Finds the layer in front and turns the rest of the window off (or
    // back on once none is).
    void holdInput();
    bool isInFront(const QObject *object) const;
    bool isInRaisedLayer(const QWidget *widget) const;
    // Closes the app's other windows that would lie above the layer in front.
    void closeWindowsBeside();

    QList<QPointer<Window>> m_covers;
    QList<Overlay> m_overlays;
    QPointer<QWidget> m_holder;
    // The last widget of the app, under the layers, that had the focus.
    QPointer<QWidget> m_appFocus;
    // The children turned off for the layer in front.
    QList<QPointer<QWidget>> m_heldDown;
    // Filters the app's events while a layer holds the input.
    QObject *m_heldInput = nullptr;
    bool m_inputHeld = false;
};

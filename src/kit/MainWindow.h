#pragma once

#include "Window.h"

#include <QList>
#include <QPointer>

// The app's window on the desktop: the phone's 320 x 568 point screen, fixed
// in size, titled with the app's display name. It holds the root page, the
// cover windows above it and, on top of all, the alerts and action sheets.
class MainWindow : public Window {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 568;

    explicit MainWindow();
    ~MainWindow() override;

    // The main window made last that still exists; null when there is none.
    static MainWindow *current();

    // Cover windows from bottom to top.
    QList<Window *> coverWindows() const;
    // Lays a widget over everything (alerts, action sheets) until it goes.
    void presentOverlay(QWidget *overlay);
    QList<QWidget *> overlays() const;

    // Puts covers and overlays in their order again.
    void restack();

private:
    friend class Window;
    void addCover(Window *window);

    QList<QPointer<Window>> m_covers;
    QList<QPointer<QWidget>> m_overlays;
};

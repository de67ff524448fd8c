#pragma once

#include "ViewController.h"

#include <QPointer>
#include <QWidget>

class MainWindow;

// Stacking levels of windows, as the phone kit numbers them: lock screens
// cover the app at the status-bar level (gesture lock) and above it at the
// alert level (remote lock). What stands above the normal level holds the
// input while it is shown (see MainWindow).
enum class WindowLevel : int { Normal = 0, StatusBar = 1000, Alert = 2000 };

// A window of the app. The main window is the top-level one; every other
// window is a full-size layer inside it, stacked by level (among equals the
// one shown last on top) and hidden until shown. One window is key: the one
// that gets the keyboard; when it goes away the main window is key again.
class Window : public QWidget {
    Q_OBJECT
public:
    // A layer of the given main window, or of the current one.
    explicit Window(MainWindow *mainWindow = nullptr);
    ~Window() override;

    WindowLevel windowLevel() const { return m_level; }
    void setWindowLevel(WindowLevel level);

    void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const;
    // The key window; the current main window when no other is key.
    static Window *keyWindow();
    // The window the app's own content goes on (prompts, busy indicators,
    // panels): the key window unless that stands above the normal level (a
    // lock), else the main window under it. Never a lock, so what the app
    // shows while one is up lies under it and takes no input.
    static Window *contentWindow();

    // Takes ownership and fills the window with the page; a replaced page is
    // deleted. The page appears and disappears with the window.
    void setRootViewController(ViewController *viewController);
    ViewController *rootViewController() const { return m_root; }

    // Stacking order among same-level windows.
    quint64 orderNumber() const { return m_order; }

    void setVisible(bool visible) override;

protected:
    struct TopLevel {};
    explicit Window(TopLevel);

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void bringToFrontOfLevel();

    friend class MainWindow; // forgets it as it goes
    QPointer<MainWindow> m_mainWindow;
    QPointer<ViewController> m_root;
    WindowLevel m_level = WindowLevel::Normal;
    quint64 m_order = 0;
    bool m_appeared = false;
};

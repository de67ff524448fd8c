#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

// A picture of a window, held over it on an X display while Qt makes the
// window's native window anew (as it does when a window drawn in software
// starts to compose through OpenGL). Without it the screen shows what lies
// behind the window until the new one has drawn. The picture is the X
// window's own background, so the server shows it as the window maps,
// before any drawing of ours; it goes once the window has drawn again, or
// after a second at most. It takes no input and no focus.
class WindowStill : public QWidget {
public:
    // Holds a still over `window` when it is shown on an X display; does
    // nothing elsewhere.
    static void holdOver(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit WindowStill(QWidget *window);
    bool setBackground(const QImage &picture);

    QPointer<QWidget> m_window;
    QPixmap m_picture;
    bool m_remade = false;
    bool m_leaving = false;
};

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
// after a second at most. It takes no focus; the input it takes is the
// window's (see holdOver).
class WindowStill : public QWidget {
public:
    // For a window about to be made anew on an X display (nothing
    // elsewhere): from now until the display has told of the old native
    // window's end and the still's, input that the display gives either of
    // them goes to the window's native window of the moment, in order and at
    // the same place. Qt reads input only when the app is free again, and
    // drops what it reads for a native window it has destroyed. While the
    // old one is gone and the new one not yet shown, a window of ours that
    // draws nothing lies where the window is (under the still, and under
    // any window that covers it) and takes what would fall through to what
    // lies behind, and the keyboard's focus where the old one had it, which
    // goes on to the new one once shown. A still is held over the window
    // when nothing covers it.
    static void holdOver(QWidget *window);
    static bool isStill(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    WindowStill(QWidget *window, const QImage &picture);
    bool setBackground(const QImage &picture);

    QPointer<QWidget> m_window;
    QPixmap m_picture;
    bool m_remade = false;
    bool m_leaving = false;
};

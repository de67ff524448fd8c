#pragma once

#include "Window.h"

#include <QList>
#include <QWidget>

// What alerts and action sheets share: a dimmed cover laid over the current
// main window (or a window of its own when there is none), so the event loop
// runs on while it waits and tests can read and tap it. Its contents are built
// when it is first shown; a tap on one of its buttons emits
// clickedButtonAtIndex() once, then the overlay goes and deletes itself.
class OverlayView : public QWidget {
    Q_OBJECT
public:
    ~OverlayView() override;

    // A number the owner uses to tell its overlays apart.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // The level it is shown at: the normal one (over the app's pages, under
    // the locks) unless raised; above it, it holds the input while shown.
    WindowLevel windowLevel() const { return m_level; }
    void setWindowLevel(WindowLevel level) { m_level = level; }

    // show() puts the overlay up over the current main window.
    void setVisible(bool visible) override;

signals:
    void clickedButtonAtIndex(int index);

protected:
    OverlayView() = default;

    virtual void buildContents() = 0;
    void buttonTapped(int index);
    void paintEvent(QPaintEvent *event) override;

    // The overlays of one kind on screen, the one shown last at the end.
    template <typename T> static QList<T *> visibleOverlays()
    {
        QList<T *> shown;
        for (OverlayView *overlay : shownOverlays()) {
            if (auto *wanted = qobject_cast<T *>(overlay))
                shown.append(wanted);
        }
        return shown;
    }

private:
    static QList<OverlayView *> shownOverlays();

    int m_tag = 0;
    WindowLevel m_level = WindowLevel::Normal;
    bool m_presented = false;
    bool m_dismissed = false;
    quint64 m_showOrder = 0;
};

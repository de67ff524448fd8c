#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <optional>

class QMouseEvent;
class QWidget;

// Keeps a tap meant for one page from acting on another:
// - while a page slides in or out, no press gets through;
// - a press that comes within a double click's time of the last press or
//   release before the pages changed is dropped: it was aimed at the page
//   that has gone;
// - the second press of a double click counts only on the widget that took
//   the first (a button that turns into another under the pointer does not
//   get the second half).
// A dropped press takes its double click and its release with it. Times are
// the events' own (the window system's clock), so only input that really
// came that close is dropped; events made in code (no time stamp, not from
// the window system) pass untouched. Main thread; filters the application's
// input from its first use on (the first navigation or tab stack).
class TapGuard : public QObject {
    Q_OBJECT
public:
    static TapGuard &shared();

    // The pages on screen changed: a push, a pop or a tab switch.
    void pagesChanged();
    // A slide of the pages in `area` runs while `slide` lives and until
    // endSlide(slide); what lies over the area (alerts, sheets) still takes taps.
    void beginSlide(QObject *slide, QWidget *area);
    void endSlide(QObject *slide);
    bool isSliding(const QWidget *receiver) const;
    // Whether any slide runs; stoodStill() follows the end of the last one.
    bool anySliding() const;

    // Presses dropped so far.
    int droppedPresses() const { return m_dropped; }

signals:
    void stoodStill();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TapGuard();
    bool judgePress(QWidget *receiver, const QMouseEvent &press);

    struct Press {
        quint64 time = 0;
        QPointF global;
        Qt::MouseButton button = Qt::NoButton;
        QPointer<QWidget> receiver;
    };

    struct Slide {
        QPointer<QObject> slide;
        QPointer<QWidget> area;
    };
    QList<Slide> m_slides;
    quint64 m_lastInput = 0; // event time of the last press or release; 0: none yet
    std::optional<quint64> m_changedAt;
    std::optional<Press> m_lastPress;
    bool m_pressDown = false;      // the last press has had no release yet
    Qt::MouseButtons m_swallowing; // dropped presses whose release is still due
    int m_dropped = 0;
};

/*
 * Filters every mouse press, release and double click that came from the window system, and drops
 * presses judged to be aimed at a page that has gone. pagesChanged() stamps the time of the last
 * input, and beginSlide() and endSlide() keep a list of running slides. judgePress() weighs each
 * new press against these and the last kept press. A dropped press sets its button in
 * m_swallowing, so its double click and release are eaten too; the release clears it.
 */
#include "TapGuard.h"

#include "Logging.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

#include <algorithm>

TapGuard &TapGuard::shared()
{
    static TapGuard *guard = new TapGuard; // lives as long as the application's input
    return *guard;
}

TapGuard::TapGuard()
{
    // Made without an application, the guard neither filters input nor has a parent.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(this);
    }
}

void TapGuard::pagesChanged()
{
    // The window is measured from the last press or release before the change, not from the change
    // itself; with no input yet nothing is stamped.
    if (m_lastInput != 0)
        m_changedAt = m_lastInput;
}

void TapGuard::beginSlide(QObject *slide, QWidget *area)
{
    if (!slide || !area)
        return;
    // Slides are held by weak pointers, so a deleted slide or area simply stops counting.
    m_slides.append(Slide{.slide = slide, .area = area});
    // A slide may go without being ended.
    connect(slide, &QObject::destroyed, this, [this] { endSlide(nullptr); });
}

void TapGuard::endSlide(QObject *slide)
{
    const bool wasSliding = !m_slides.isEmpty();
    // Besides the named slide, entries whose slide or area has gone are swept, which is how the
    // destroyed hook's null argument cleans up.
    m_slides.removeIf(
        [slide](const Slide &running) { return running.slide == slide || !running.slide || !running.area; });
    // stoodStill() fires once, when the list had entries and none alive remains.
    if (wasSliding && !anySliding())
        emit stoodStill();
}

bool TapGuard::anySliding() const
{
    return std::any_of(m_slides.cbegin(), m_slides.cend(),
                       [](const Slide &running) { return running.slide && running.area; });
}

bool TapGuard::isSliding(const QWidget *receiver) const
{
    return std::any_of(m_slides.cbegin(), m_slides.cend(), [receiver](const Slide &running) {
        // A press counts as sliding when it lands on the area or anything inside it; widgets laid
        // over the area but not inside it still get taps.
        return running.slide && running.area && (running.area == receiver || running.area->isAncestorOf(receiver));
    });
}

bool TapGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    if (!watched->isWidgetType() || !event->spontaneous())
        return false;
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    // Events without a time stamp were made in code and pass.
    if (mouse->timestamp() == 0)
        return false;
    const Qt::MouseButton button = mouse->button();

    if (type == QEvent::MouseButtonRelease) {
        // Releases only update the time and settle a swallowed press; they are never judged.
        m_lastInput = mouse->timestamp();
        m_pressDown = false;
        if (m_swallowing.testFlag(button)) {
            m_swallowing.setFlag(button, false);
            return true;
        }
        return false;
    }
    if (m_swallowing.testFlag(button))
        return true; // the double click of a dropped press
    // A press (or double click) that a child ignored comes again for its
    // parent, and a double click may follow its own press: already judged.
    if (m_pressDown && m_lastPress && m_lastPress->time == mouse->timestamp() &&
        m_lastPress->global == mouse->globalPosition() && m_lastPress->button == button)
        return false;
    // Widgets get the second press of a double click as the double click alone.
    if (!judgePress(static_cast<QWidget *>(watched), *mouse)) {
        ++m_dropped;
        m_swallowing.setFlag(button, true);
        KZLOG_DEBUG("tap on {} dropped: it was meant for what was there before", watched->metaObject()->className());
        return true;
    }
    return false;
}

bool TapGuard::judgePress(QWidget *receiver, const QMouseEvent &press)
{
    const quint64 time = press.timestamp();
    const QStyleHints *hints = QGuiApplication::styleHints();
    const auto interval = quint64(hints->mouseDoubleClickInterval());
    const std::optional<Press> previous = m_lastPress;
    // Example: interval 400 ms, last kept press at 1000 with the same button and within the
    // distance: a press at 1300 is a double click, one at 1400 is not.
    const bool doubleClick =
        previous && previous->button == press.button() && time >= previous->time && time - previous->time < interval &&
        (press.globalPosition() - previous->global).manhattanLength() <= hints->mouseDoubleClickDistance();

    bool keep = true;
    if (isSliding(receiver))
        keep = false;
    else if (m_changedAt && time >= *m_changedAt && time - *m_changedAt < interval)
        keep = false;
    else if (doubleClick && previous->receiver != receiver)
        keep = false;

    // Dropped presses move the last input time too, so a pagesChanged() right after still stamps a
    // recent moment.
    m_lastInput = time;
    if (!keep) {
        // A third quick press is judged against the first again.
        return false;
    }
    // Only kept presses become the reference for the next double click and for the duplicate
    // check.
    m_lastPress = Press{.time = time, .global = press.globalPosition(), .button = press.button(), .receiver = receiver};
    m_pressDown = true;
    return true;
}

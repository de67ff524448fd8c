#include "KZAfterFirstFrame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Watches every paint of the application for one of the window or of anything
// in it: a full-size child may paint instead of the window itself.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget *window, std::function<void()> work, std::chrono::milliseconds fallback)
        : QObject(window), m_window(window), m_work(std::move(work))
    {
        qApp->installEventFilter(this);
        m_fallback.setSingleShot(true);
        connect(&m_fallback, &QTimer::timeout, this, &AfterFirstFrame::run);
        m_fallback.start(fallback);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->window() == m_window) {
                m_painted = true;
                qApp->removeEventFilter(this);
                // Posted: the paint being handled reaches the screen first,
                // and what it queued itself (the launch trace's step) runs
                // before this work.
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
            }
        }
        return false;
    }

    void customEvent(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            run();
    }

private:
    void run()
    {
        if (!m_work)
            return;
        qApp->removeEventFilter(this);
        m_fallback.stop();
        const std::function<void()> work = std::exchange(m_work, nullptr);
        deleteLater();
        work();
    }

    QWidget *m_window;
    std::function<void()> m_work;
    QTimer m_fallback;
    bool m_painted = false;
};

} // namespace

void runAfterFirstFrame(QWidget *window, std::function<void()> work, std::chrono::milliseconds fallback)
{
    if (!window || !work)
        return;
    new AfterFirstFrame(window, std::move(work), fallback);
}

#include "KZLaunchTrace.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <utility>

void launchTrace(const QString &step)
{
    const QString path = qEnvironmentVariable(kLaunchTraceVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(step.toUtf8() + '\n');
}

namespace {

// Acts once the first paint of the window or of anything in it has been
// handled (a full-size child may paint instead of the window): the call is
// queued, so it runs after the frame has gone out. A window that is not
// painted in time (hidden, or on no screen) does not hold the rest back.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *window, std::function<void()> then, std::chrono::milliseconds unpaintedAfter)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        if (m_then)
            QTimer::singleShot(unpaintedAfter, this, [this] { runThen(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == m_window && !m_seen) {
            m_seen = true;
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    launchTrace(QStringLiteral("firstFrame"));
                    deleteLater();
                    runThen();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void runThen()
    {
        // Once, whichever comes first.
        if (const std::function<void()> then = std::exchange(m_then, nullptr))
            then();
    }

    QWidget *m_window;
    std::function<void()> m_then;
    bool m_seen = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> then, std::chrono::milliseconds unpaintedAfter)
{
    if (!then && qEnvironmentVariableIsEmpty(kLaunchTraceVariable))
        return;
    qApp->installEventFilter(new FirstFrameWatch(window, std::move(then), unpaintedAfter));
}

/*
 * Appends launch step names, one per line, to a file named by an environment variable. When
 * tracing is on, it also records a single "firstFrame" step after the window's first paint. Both
 * functions do nothing while the variable is empty.
 */
#include "KZLaunchTrace.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QWidget>

void launchTrace(const QString &step)
{
    const QString path = qEnvironmentVariable(kLaunchTraceVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    // If the file cannot be opened, the step is dropped. Each call reopens the file in append
    // mode, so lines accumulate.
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(step.toUtf8() + '\n');
}

namespace {

// Writes "firstFrame" once the first paint of the window or of anything in
// it has been handled (a full-size child may paint instead of the window).
class FirstFrameWatch : public QObject {
public:
    explicit FirstFrameWatch(QWidget *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // A paint of any widget inside the window counts. m_seen blocks a second match from being
        // handled.
        if (event->type() == QEvent::Paint && widget && widget->window() == m_window && !m_seen) {
            m_seen = true;
            qApp->removeEventFilter(this);
            // The queued call writes the step after the paint has been handled, then the watcher
            // deletes itself. As a child of the window, it also goes when the window does.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    launchTrace(QStringLiteral("firstFrame"));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // Returning false lets every event, including the paint, proceed normally.
        return false;
    }

private:
    QWidget *m_window;
    bool m_seen = false;
};

} // namespace

void traceFirstFrame(QWidget *window)
{
    if (qEnvironmentVariableIsEmpty(kLaunchTraceVariable))
        return;
    qApp->installEventFilter(new FirstFrameWatch(window));
}

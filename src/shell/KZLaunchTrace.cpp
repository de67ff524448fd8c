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
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(step.toUtf8() + '\n');
}

namespace {

// Acts once the first paint of the window or of anything in it has been
// handled (a full-size child may paint instead of the window): the call is
// queued, so it runs after the frame has gone out.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *window, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then))
    {}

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
                    const std::function<void()> then = std::move(m_then);
                    deleteLater();
                    if (then)
                        then();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_then;
    bool m_seen = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> then)
{
    if (!then && qEnvironmentVariableIsEmpty(kLaunchTraceVariable))
        return;
    qApp->installEventFilter(new FirstFrameWatch(window, std::move(then)));
}

#include "KZLaunchTrace.h"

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

// Writes "firstFrame" once the window's first paint has been handled.
class FirstFrameWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    launchTrace(QStringLiteral("firstFrame"));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void traceFirstFrame(QWidget *window)
{
    if (qEnvironmentVariableIsEmpty(kLaunchTraceVariable))
        return;
    window->installEventFilter(new FirstFrameWatch(window));
}

#include "KZLaunchTrace.h"

#include <QFile>

void launchTrace(const QString &step)
{
    const QString path = qEnvironmentVariable(kLaunchTraceVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(step.toUtf8() + '\n');
}

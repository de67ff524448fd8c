#include "KZWebEngineSetup.h"

#include <QCoreApplication>
#include <QOpenGLContext>

namespace KZWebEngineSetup {

void beforeApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void beforeFirstWindow()
{
    // Without OpenGL (the offscreen platform, a display without it) the
    // engine draws in software and windows stay as they are made. A choice
    // made in the environment stays too.
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid() || qEnvironmentVariableIsSet("QT_WIDGETS_RHI"))
        return;
    qputenv("QT_WIDGETS_RHI", "1");
}

} // namespace KZWebEngineSetup

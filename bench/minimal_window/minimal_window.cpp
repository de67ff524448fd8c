// The smallest Qt Widgets program: one empty phone-sized window. The start-up
// benchmark's reference; like the app, it appends "firstFrame" to the file
// named by PORTAL_LAUNCH_TRACE once its first paint has been handled.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    QFile trace(qEnvironmentVariable("PORTAL_LAUNCH_TRACE"));
                    if (trace.open(QIODevice::Append))
                        trace.write("firstFrame\n");
                },
                Qt::QueuedConnection);
        }
        return handled;
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window window;
    window.resize(375, 667);
    window.show();
    return app.exec();
}

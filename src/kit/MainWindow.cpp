#include "MainWindow.h"

#include <QGuiApplication>

#include <algorithm>

namespace {
QList<QPointer<MainWindow>> &mainWindows()
{
    static QList<QPointer<MainWindow>> windows;
    return windows;
}
} // namespace

MainWindow::MainWindow() : Window(TopLevel{})
{
    setObjectName(QStringLiteral("mainWindow"));
    setFixedSize(kWidth, kHeight);
    const QString name = QGuiApplication::applicationDisplayName();
    setWindowTitle(name.isEmpty() ? QStringLiteral("portal") : name);
    mainWindows().append(this);
}

MainWindow::~MainWindow()
{
    mainWindows().removeAll(this);
}

MainWindow *MainWindow::current()
{
    QList<QPointer<MainWindow>> &windows = mainWindows();
    windows.removeAll(nullptr);
    return windows.isEmpty() ? nullptr : windows.last().data();
}

QList<Window *> MainWindow::coverWindows() const
{
    QList<Window *> covers;
    for (const QPointer<Window> &cover : m_covers) {
        if (cover)
            covers.append(cover);
    }
    std::stable_sort(covers.begin(), covers.end(), [](const Window *a, const Window *b) {
        if (a->windowLevel() != b->windowLevel())
            return a->windowLevel() < b->windowLevel();
        return a->orderNumber() < b->orderNumber();
    });
    return covers;
}

void MainWindow::presentOverlay(QWidget *overlay)
{
    m_overlays.removeAll(nullptr);
    overlay->setParent(this);
    overlay->setGeometry(rect());
    m_overlays.removeAll(overlay);
    m_overlays.append(overlay);
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
}

QList<QWidget *> MainWindow::overlays() const
{
    QList<QWidget *> alive;
    for (const QPointer<QWidget> &overlay : m_overlays) {
        if (overlay && overlay->parentWidget() == this)
            alive.append(overlay);
    }
    return alive;
}

void MainWindow::restack()
{
    m_covers.removeAll(nullptr);
    for (Window *cover : coverWindows())
        cover->raise();
    for (QWidget *overlay : overlays())
        overlay->raise();
}

void MainWindow::addCover(Window *window)
{
    m_covers.append(window);
    restack();
}

/*
 * Puts a view on the current main window's root page, sized to the page's rect and raised above
 * its siblings, or takes it off again by clearing its parent.
 */
#include "KZGlobalView.h"

#include "MainWindow.h"
#include "ViewController.h"

namespace KZGlobalView {

void show(QWidget *view)
{
    MainWindow *window = MainWindow::current();
    ViewController *root = window ? window->rootViewController() : nullptr;
    if (!view || !root)
        return;
    view->setParent(root);
    view->setGeometry(root->rect());
    view->show();
    view->raise();
}

void remove(QWidget *view)
{
    if (!view)
        return;
    view->hide();
    view->setParent(nullptr);
}

} // namespace KZGlobalView

#pragma once

class QWidget;

// Views laid over the whole app, above the tab bar and every page: the share
// sheet and the QR pages. They lie on the root page of the current main
// window, filling it, until they are removed. Main thread.
namespace KZGlobalView {

void show(QWidget *view);
// Hides the view and takes it off the window; its owner decides when it goes.
void remove(QWidget *view);

} // namespace KZGlobalView

#pragma once

#include "ViewController.h"

#include "BusyOverlay.h"
#include "ProgressHud.h"

#include <QLabel>
#include <QPointer>

// The base of every page: a title label for the navigation bar and two
// overlays over the page's navigation stack, a busy one for work in progress
// and a brief one that shows a message for a second. Without a navigation
// stack the overlay calls do nothing. The overlays leave the bar's left item
// free: a page that waits can always be left by its back button.
class KZBaseViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kBriefMilliseconds = BusyOverlay::kBriefMilliseconds;

    explicit KZBaseViewController(QWidget *parent = nullptr);
    ~KZBaseViewController() override;

    // Made in viewDidLoad; the title view while the page is in a stack.
    QLabel *myNavTitle() const { return m_myNavTitle; }
    void setMyNavTitle(QLabel *label);

    // Replaces a busy overlay shown before; with a text it is the label under
    // the spinner.
    void showMBHudAndWithMsg(const QString &message = {});
    // With a text the busy overlay shows only that text and goes 1.0 s later;
    // without, it goes at once.
    void stopMBHudAndWithMsg(const QString &message = {});
    void showMBHudAWhile(const QString &message);
    void showMBHudForNetWorkUnavailable();
    void hideProgress();
    void hideWhileProgress();

    // The overlays now shown (tests, and pages that restyle them).
    ProgressHud *progressHUD() const { return m_progressHUD.hud(); }
    ProgressHud *whileProgresHUD() const { return m_whileProgresHUD.hud(); }

protected:
    void viewDidLoad() override;

private:
    QWidget *overlayParent() const;
    void leaveBarFree(ProgressHud *hud) const;

    // Both lie on the stack, not on the page, and do not fade.
    BusyOverlay m_progressHUD{this, false};
    BusyOverlay m_whileProgresHUD{this, false};
    QPointer<QLabel> m_myNavTitle;
};

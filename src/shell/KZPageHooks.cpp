/*
 * Registers the shell's concrete pages and sheets as factories and callbacks in the account,
 * settings, about and phone pages, and clears them all again. install and remove touch the same
 * twelve hooks, so a hook added to one needs its twin in the other. remove passes empty functions.
 * The province picker hook builds a KZPickerView over the page's window and sends the user's
 * choice back through a PickerAnswer that lives as the picker's child.
 */
#include "KZPageHooks.h"

#include "AppDelegate.h"
#include "GuideInfoViewController.h"
#include "KZAboutAppViewController.h"
#include "KZAccountCategoryViewController.h"
#include "KZAccountHooks.h"
#include "KZChangePwdViewController.h"
#include "KZLogOffView.h"
#include "KZPickerView.h"
#include "KZRecivePhoneViewController.h"
#include "KZSelectShakeAppViewController.h"
#include "KZSettingLockViewController.h"
#include "KZSettingViewController.h"
#include "MainWindow.h"
#include "PrivacyViewController.h"
#include "feedAndHelpViewController.h"

namespace {

// Hands the picker's choice to the page that opened it.
class PickerAnswer : public QObject, public KZPickerDelegate {
public:
    // Bridges the delegate interface to a plain callback. The parent is the picker, so this object
    // is deleted with it, and the picker forgets it then because it is a QObject delegate.
    PickerAnswer(std::function<void(const std::optional<KZAreaModel> &)> chosen, QObject *parent)
        : QObject(parent), m_chosen(std::move(chosen))
    {}
    void changePickerData(const std::optional<KZAreaModel> &area) override
    {
        // An empty callback is allowed and drops the answer. An empty optional still reaches a
        // callback that is set.
        if (m_chosen)
            m_chosen(area);
    }

private:
    std::function<void(const std::optional<KZAreaModel> &)> m_chosen;
};

} // namespace

namespace KZPageHooks {

void install()
{
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::Settings, [] { return new KZSettingViewController; });
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::AccountCategory,
                                   [] { return new KZAccountCategoryViewController; });
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::ChangePassword, [] { return new KZChangePwdViewController; });
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::About, [] { return new KZAboutAppViewController; });
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::FeedAndHelp, [] { return new feedAndHelpViewController; });
    KZAccountHooks::setLogOffSheet([](NavigationController *stack) { KZLogOffView::showFrom(stack); });
    KZRecivePhoneViewController::setPrivacyPageFactory([] { return new PrivacyViewController; });
    KZAboutAppViewController::setFeatureIntroFactory([] { return new GuideInfoViewController; });
    KZAboutAppViewController::setGuideOpener([](ViewController *page) {
        // Without an application delegate the guide is not opened and nothing else happens.
        if (AppDelegate *delegate = AppDelegate::sharedDelegate())
            delegate->goGuideView(false, page);
    });
    KZSettingViewController::setGesturePageFactory([] { return new KZSettingLockViewController; });
    KZSettingViewController::setShakeAppPageFactory([] { return new KZSelectShakeAppViewController; });
    KZSettingViewController::setProvincePicker(
        [](ViewController *page, std::function<void(const std::optional<KZAreaModel> &)> chosen) {
            // Over everything in the page's window.
            QWidget *host = page ? page->window() : MainWindow::current();
            // With neither a page window nor a current main window, the picker is never built and
            // the callback is never called.
            if (!host)
                return;
            // The picker takes the full main-window size at the host's origin. It draws its wheel
            // and buttons in the bottom part and catches taps over the rest.
            auto *picker = new KZPickerView(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight), host);
            picker->setObjectName(QStringLiteral("provincePicker"));
            // The callback moves into the answer object. The picker keeps only a pointer to it as
            // its delegate.
            auto *answer = new PickerAnswer(std::move(chosen), picker);
            picker->setDelegate(answer);
            picker->show();
            // raise keeps it above siblings that were created before it in the host.
            picker->raise();
        });
}

void remove()
{
    // An empty function clears each hook, so pages that ask afterwards get nothing from the shell.
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::Settings, {});
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::AccountCategory, {});
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::ChangePassword, {});
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::About, {});
    KZAccountHooks::setPageFactory(KZAccountHooks::Page::FeedAndHelp, {});
    KZAccountHooks::setLogOffSheet({});
    KZRecivePhoneViewController::setPrivacyPageFactory({});
    KZAboutAppViewController::setFeatureIntroFactory({});
    KZAboutAppViewController::setGuideOpener({});
    KZSettingViewController::setGesturePageFactory({});
    KZSettingViewController::setShakeAppPageFactory({});
    KZSettingViewController::setProvincePicker({});
}

} // namespace KZPageHooks

#include "KZStoreEntry.h"

#include "KZBaseViewController.h"
#include "KZLocalAppViewController.h"
#include "KZStoreServices.h"
#include "KZStoreViewController.h"
#include "KZUnitsMethods.h"
#include "NavigationController.h"

#include <QBoxLayout>
#include <QPointer>
#include <QPushButton>

void KZStoreEntry::installStoreServices()
{
    KZStoreServices::setWebAppOpener([](const QString &appId, NavigationController *navigationController) {
        KZUnitsMethods::goAppWebViewByAppId(appId, navigationController);
    });
    KZStoreServices::setBackButtonMaker([](ViewController *page, std::function<void()> action) {
        KZUnitsMethods::drawBackBarBtnItem(page, std::move(action));
    });
}

namespace {

QPushButton *entryButton(KZBaseViewController *page, const QString &text, const QString &name)
{
    auto *button = new QPushButton(text, page);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(160, 40);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(76, 143, 224); border: none;"
                                         " border-radius: 6px; font-size: 16px; }"
                                         "QPushButton:pressed { background: rgb(56, 118, 196); }"));
    if (auto *layout = qobject_cast<QBoxLayout *>(page->layout())) {
        // Above the closing stretch of the placeholder content.
        layout->insertSpacing(layout->count() - 1, 24);
        layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
    }
    return button;
}

} // namespace

void KZStoreEntry::addStoreButton(KZBaseViewController *page)
{
    if (!page)
        return;
    QPushButton *button = entryButton(page, QStringLiteral("应用商店"), QStringLiteral("storeEntryButton"));
    QPointer<KZBaseViewController> owner(page);
    QObject::connect(button, &QPushButton::clicked, page, [owner] { openStore(owner); });
}

void KZStoreEntry::addAppCentreButton(KZBaseViewController *page)
{
    if (!page)
        return;
    QPushButton *button = entryButton(page, QStringLiteral("应用中心"), QStringLiteral("appCentreEntryButton"));
    QPointer<KZBaseViewController> owner(page);
    QObject::connect(button, &QPushButton::clicked, page, [owner] { openAppCentre(owner); });
}

void KZStoreEntry::openAppCentre(KZBaseViewController *page)
{
    if (!page || !page->navigationController())
        return;
    installStoreServices();
    auto *centre = new KZLocalAppViewController();
    centre->setHidesBottomBarWhenPushed(true);
    page->navigationController()->pushViewController(centre, true);
}

void KZStoreEntry::openStore(KZBaseViewController *page)
{
    if (!page || !page->navigationController())
        return;
    installStoreServices();
    auto *store = new KZStoreViewController();
    store->setHidesBottomBarWhenPushed(true);
    page->navigationController()->pushViewController(store, true);
}

#include "KZStoreEntry.h"

#include "KZBaseViewController.h"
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

void KZStoreEntry::addStoreButton(KZBaseViewController *page)
{
    if (!page)
        return;
    auto *button = new QPushButton(QStringLiteral("应用商店"), page);
    button->setObjectName(QStringLiteral("storeEntryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(160, 40);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(76, 143, 224); border: none;"
                                         " border-radius: 6px; font-size: 16px; }"
                                         "QPushButton:pressed { background: rgb(56, 118, 196); }"));
    QPointer<KZBaseViewController> owner(page);
    QObject::connect(button, &QPushButton::clicked, page, [owner] { openStore(owner); });
    if (auto *layout = qobject_cast<QBoxLayout *>(page->layout())) {
        // Above the closing stretch of the placeholder content.
        layout->insertSpacing(layout->count() - 1, 24);
        layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
    }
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

#include "KZMessageCenterEntry.h"

#include "KZBaseViewController.h"
#include "KZUnitsMethods.h"
#include "NavigationController.h"

#include <QBoxLayout>
#include <QPointer>
#include <QPushButton>

void KZMessageCenterEntry::openMessageCenter(NavigationController *navigationController)
{
    if (!navigationController)
        return;
    KZUnitsMethods::goAppWebViewByPath(QLatin1String(KZUnitsMethods::kMsgCenterAppId), navigationController);
}

void KZMessageCenterEntry::addMessageCenterButton(KZBaseViewController *page)
{
    if (!page)
        return;
    auto *button = new QPushButton(QStringLiteral("消息中心"), page);
    button->setObjectName(QStringLiteral("messageCenterButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(160, 40);
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(76, 143, 224); background: white;"
                                         " border: 1px solid rgb(76, 143, 224); border-radius: 6px; font-size: 16px; }"
                                         "QPushButton:pressed { background: rgb(232, 240, 252); }"));
    QPointer<KZBaseViewController> owner(page);
    QObject::connect(button, &QPushButton::clicked, page, [owner] {
        if (owner)
            openMessageCenter(owner->navigationController());
    });
    if (auto *layout = qobject_cast<QBoxLayout *>(page->layout())) {
        layout->insertSpacing(layout->count() - 1, 12);
        layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
    }
}

/*
 * Switches the app to another province's server node. changePickerData confirms the choice with an
 * alert, selectServerNode asks the server for the node, and nodeLoaded applies the new area, drops
 * the session and push state and rebuilds the main tab interface. The push connection and the
 * rebuild come from process-wide hooks set through setHooks. The chosen area is held between the
 * alert and the response, and a failed request emits switched(false) and changes nothing else.
 */
#include "KZNodeSwitch.h"

#include "AlertView.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "InstallFolders.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZBaseViewController.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "StringUtility.h"

#include <QJsonObject>

namespace {

// One hooks value serves the whole process and is made on first use; setHooks replaces it.
KZNodeSwitch::Hooks &storedHooks()
{
    static KZNodeSwitch::Hooks hooks;
    return hooks;
}

} // namespace

void KZNodeSwitch::setHooks(Hooks hooks)
{
    storedHooks() = std::move(hooks);
}

const KZNodeSwitch::Hooks &KZNodeSwitch::hooks()
{
    return storedHooks();
}

// The page is the QObject parent, so the switch is destroyed with the page.
KZNodeSwitch::KZNodeSwitch(KZBaseViewController *page) : QObject(page), m_page(page) {}

void KZNodeSwitch::changePickerData(const std::optional<KZAreaModel> &area)
{
    // A null area does nothing. The area is stored before the comparison, so even a same-province
    // choice replaces the held selection; only a different province code asks for confirmation.
    if (!area)
        return;
    m_selectAreaModel = area;
    if (area->proCode == GlobalData::shareInstance().currentNode.proCode) {
        (new AlertView(QString(), QString::fromUtf8(kSameNode).arg(area->proName), QStringLiteral("确定")))->show();
        return;
    }
    auto *question =
        new AlertView(QString(), QString::fromUtf8(kConfirm), QStringLiteral("取消"), {QStringLiteral("确定")});
    connect(question, &AlertView::clickedButtonAtIndex, this, &KZNodeSwitch::alertView_clickedButtonAtIndex);
    question->show();
}

void KZNodeSwitch::alertView_clickedButtonAtIndex(int buttonIndex)
{
    // Index 0 is the cancel button. Any other index, with an area held, marks the area selected
    // and requests its node.
    if (buttonIndex == 0 || !m_selectAreaModel)
        return;
    m_selectAreaModel->isSelected = 1;
    selectServerNode();
}

void KZNodeSwitch::selectServerNode()
{
    if (!m_selectAreaModel)
        return;
    if (m_page)
        m_page->showMBHudAndWithMsg();
    // The response only reaches nodeLoaded while this object still exists.
    QPointer<KZNodeSwitch> self(this);
    KZHttpRequest::getNodeServerWithBlock(
        [self](const std::optional<KZNodeDirectoryModel> &, const KZCompletionInfo &, bool ok) {
            if (self)
                self->nodeLoaded(ok);
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), m_selectAreaModel->proCode}});
}

void KZNodeSwitch::nodeLoaded(bool ok)
{
    if (m_page)
        m_page->stopMBHudAndWithMsg();
    if (!ok) {
        // The province, the node, the session and the push stream stay as they were.
        if (m_page)
            m_page->showMBHudAWhile(QString::fromUtf8(kFailure));
        emit switched(false);
        return;
    }
    // On success the order is: reset the area state and set the new area, disconnect push, post
    // logoff so observers such as the mine tab reload, bind the push token only if the new node
    // has a directory URL, reconnect push, destroy the HTTP clients, then rebuild.
    if (m_selectAreaModel) {
        KZAreaOperations::resetAreaState();
        KZAreaOperations::updateAreaState(*m_selectAreaModel);
    }
    GlobalData &state = GlobalData::shareInstance();
    // The rebuilt tab interface does not put up the gesture lock.
    state.isFirstGoingApp = false;

    // The hooks are copied, so a setHooks call made from inside a hook does not change the ones
    // this call runs.
    const Hooks hooks = storedHooks();
    if (hooks.disconnectPush)
        hooks.disconnectPush();
    if (state.isLogin) {
        auto *alert = new AlertView(QString::fromUtf8(kRelogin), QString(), QStringLiteral("知道了"));
        alert->setTag(2);
        alert->show();
    }
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl)) {
        KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                          QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                      {QStringLiteral("channel"), QStringLiteral("1")},
                                                      {QStringLiteral("token"), state.deviceToken}});
    }
    if (hooks.connectPush)
        hooks.connectPush();
    AppHttpClient::destoryAllInstance();
    emit switched(true);
    // Last: the new interface replaces the page that owns us.
    reInitMainTabPage();
}

void KZNodeSwitch::reInitMainTabPage()
{
    // The home page's stored app and its messages are removed along with its folder before the
    // rebuild hook runs. Without a hook, the old interface stays and a warning is logged.
    const QString homePage = GlobalData::shareInstance().dynamicMainPageId;
    // The folder first: where it has no install record, it is known as the
    // home page's own through the app's row.
    InstallFolders::uninstall(QLatin1String(KZFileManager::kHomePageId));
    if (!StringUtility::isBlankString(homePage))
        KZAppOperations::deleteAppModelByAppId(homePage);
    if (!StringUtility::isBlankString(homePage)) {
        KZAppMsgOperation::deleteAppAllMsgs(homePage);
        KZAppNoUrlMsgOperations::deleteAppMsgByAppId(homePage);
    }
    if (const std::function<void()> rebuild = storedHooks().rebuildMainView)
        rebuild();
    else
        KZLOG_WARN("{}", "no tab interface to rebuild after the node change");
}

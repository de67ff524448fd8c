/*
 * Keeps the device's remote lock in step with the platform: a start-up check puts the lock up or
 * takes it down. A keychain item holds copies of the head-office node and the current node, so a
 * locked device whose stored nodes are gone can still reach the platform. useKeptLockNodes loads
 * that item into GlobalData. lockLifted clears what was loaded, or deletes the item when nothing
 * was loaded. keepLockNodes refreshes the item and nodeStored drops it. The file-level flags
 * record what was loaded.
 */
#include "KZDeviceLockState.h"

#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZBaseHttpRequest.h"
#include "KZDeviceWipe.h"
#include "KZHttpRequest.h"
#include "KZLaunchTrace.h"
#include "KZRemoteScreen.h"
#include "Logging.h"
#include "StringUtility.h"

#include <QJsonObject>
#include <QPointer>

#include <utility>

namespace {
const QString kLockedCode = QStringLiteral("1000004");
const QString kHeadOfficeKey = QStringLiteral("headOffice");
const QString kCurrentKey = QStringLiteral("current");
// GlobalData holds the kept head-office node (and current node), none of
// its own.
bool g_tookKeptNodes = false;
// This is set only when the current node was also filled from the keychain, so lockLifted clears
// it only then.
bool g_tookKeptCurrent = false;

QString lockNodesItem()
{
    return QLatin1String(KZDeviceWipe::kDeviceNodesItem);
}

// The node's texts under the names they are kept by.
constexpr std::pair<const char *, QString KZNodeDirectoryModel::*> kNodeTexts[] = {
    {"comId", &KZNodeDirectoryModel::comId},
    {"comCode", &KZNodeDirectoryModel::comCode},
    {"comName", &KZNodeDirectoryModel::comName},
    {"proCode", &KZNodeDirectoryModel::proCode},
    {"zurOdirUrl", &KZNodeDirectoryModel::zurOdirUrl},
    {"downloadUrl", &KZNodeDirectoryModel::downloadUrl},
    {"uploadUrl", &KZNodeDirectoryModel::uploadUrl},
    {"pushServerUrl", &KZNodeDirectoryModel::pushServerUrl},
    {"ajaxUrl", &KZNodeDirectoryModel::ajaxUrl},
    {"shareUrl", &KZNodeDirectoryModel::shareUrl},
    {"portalAddress", &KZNodeDirectoryModel::portalAddress},
    {"useWebviewUrl", &KZNodeDirectoryModel::useWebviewUrl},
    {"safeConnectAddress", &KZNodeDirectoryModel::safeConnectAddress},
    {"safeConnectPort", &KZNodeDirectoryModel::safeConnectPort},
    {"appConnectAddress", &KZNodeDirectoryModel::appConnectAddress},
    {"appConnectPort", &KZNodeDirectoryModel::appConnectPort},
};

// Numbers and flags are entered by hand and every text goes through kNodeTexts, so a field added
// to that table is written and read back with no further change.
QVariantMap nodeToMap(const KZNodeDirectoryModel &node)
{
    QVariantMap map{
        {QStringLiteral("serverHostPort"), int(node.serverHostPort)},
        {QStringLiteral("portalType"), node.portalType},
        {QStringLiteral("useWebview"), node.useWebview},
        {QStringLiteral("needSafeConnect"), node.needSafeConnect},
    };
    for (const auto &[key, member] : kNodeTexts)
        map.insert(QLatin1String(key), node.*member);
    return map;
}

// The node the map holds, read as the stored node is: the item is the
// app's own, written by nodeToMap.
KZNodeDirectoryModel nodeFromMap(const QVariantMap &map)
{
    const auto number = [&map](const char *key) { return map.value(QLatin1String(key)).toInt(); };
    KZNodeDirectoryModel node;
    for (const auto &[key, member] : kNodeTexts)
        node.*member = map.value(QLatin1String(key)).toString();
    // The port is masked to 16 bits before narrowing: a kept 70000 would come back as 4464, and a
    // missing key reads as 0.
    node.serverHostPort = quint16(number("serverHostPort") & 0xFFFF);
    node.portalType = number("portalType");
    node.useWebview = number("useWebview");
    node.needSafeConnect = map.value(QStringLiteral("needSafeConnect")).toBool();
    return node;
}
} // namespace

KZDeviceLockState::KZDeviceLockState(QObject *parent) : QObject(parent) {}

KZDeviceLockState::~KZDeviceLockState() = default;

void KZDeviceLockState::installRemoteLockHook()
{
    // Both lambdas capture nothing and read the singletons only when called, which is why the hook
    // needs no reference to this object.
    KZHttpRequest::setRemoteLockHook([] { return GlobalData::shareInstance().isLockAccout; },
                                     [] { KZRemoteScreen::shareInstance()->remoteLockScreen(); });
}

void KZDeviceLockState::checkDeviceLocked()
{
    launchTrace(QStringLiteral("checkDeviceLocked"));
    QPointer<KZDeviceLockState> self(this);
    // This snapshot of the locks put up so far is compared in the answer, to tell whether a newer
    // lock arrived while the request was out.
    const quint64 locksAsked = KZRemoteScreen::shareInstance()->locksPutUp();
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(
        QStringLiteral("user/checkDeviceLocked.do"),
        QJsonObject{{QStringLiteral("deviceId"), GlobalData::shareInstance().deviceUUID}},
        [self, locksAsked](const QJsonValue &) {
            // "Not locked" speaks for the moment it was asked: a lock put up
            // since (the push service's command, a refused login) is newer.
            if (GlobalData::shareInstance().isLockAccout && KZRemoteScreen::shareInstance()->locksPutUp() == locksAsked)
                KZRemoteScreen::shareInstance()->remoteUnlockScreen();
            if (self)
                emit self->deviceLockChecked();
        },
        [self](const std::optional<QString> &code, const std::optional<QString> &, const std::optional<KZHttpError> &) {
            // Only the locked code puts the lock up, and only when it is not up already. Any other
            // failure changes nothing but still reports the check as done.
            if (code && *code == kLockedCode && !GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteLockScreen();
            if (self)
                emit self->deviceLockChecked();
        });
}

void KZDeviceLockState::keepLockNodes()
{
    const GlobalData &state = GlobalData::shareInstance();
    // Nothing known to ask (a start whose nodes went): what was kept stays.
    if (StringUtility::isBlankString(state.qnServerCode.zurOdirUrl))
        return;
    // Both nodes go into one item as maps under fixed keys. A failed save leaves any earlier item
    // in place and is only logged.
    if (!CHKeychain::save(lockNodesItem(), QVariantMap{{kHeadOfficeKey, nodeToMap(state.qnServerCode)},
                                                       {kCurrentKey, nodeToMap(state.currentNode)}}))
        KZLOG_ERROR("{}", "the nodes of the device's lock could not be kept");
}

void KZDeviceLockState::lockLifted()
{
    GlobalData &state = GlobalData::shareInstance();
    // When nothing was taken from the keychain, the nodes in GlobalData are stored ones, so the
    // kept copy is deleted. Otherwise the taken nodes are cleared from GlobalData and the item
    // stays.
    if (!g_tookKeptNodes) {
        CHKeychain::deleteItem(lockNodesItem());
        return;
    }
    g_tookKeptNodes = false;
    state.qnServerCode = KZNodeDirectoryModel();
    if (std::exchange(g_tookKeptCurrent, false))
        state.currentNode = KZNodeDirectoryModel();
}

void KZDeviceLockState::nodeStored()
{
    // While the device is locked, the kept nodes may still be needed to unlock it, so they stay.
    if (!KZRemoteScreen::isDeviceLocked())
        CHKeychain::deleteItem(lockNodesItem());
}

bool KZDeviceLockState::useKeptLockNodes()
{
    GlobalData &state = GlobalData::shareInstance();
    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl) || !KZRemoteScreen::isDeviceLocked())
        return false;
    const QVariantMap nodes = CHKeychain::load(lockNodesItem()).toMap();
    const KZNodeDirectoryModel headOffice = nodeFromMap(nodes.value(kHeadOfficeKey).toMap());
    // An absent or unreadable item yields an empty map and so a blank node, which ends here with
    // false.
    if (StringUtility::isBlankString(headOffice.zurOdirUrl))
        return false;
    launchTrace(QStringLiteral("useKeptLockNodes"));
    state.qnServerCode = headOffice;
    g_tookKeptNodes = true;
    // A current node that is already known is kept. Only a blank one is replaced, and the flag
    // remembers that for lockLifted.
    g_tookKeptCurrent = StringUtility::isBlankString(state.currentNode.zurOdirUrl);
    if (g_tookKeptCurrent)
        state.currentNode = nodeFromMap(nodes.value(kCurrentKey).toMap());
    return true;
}

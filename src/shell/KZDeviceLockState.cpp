#include "KZDeviceLockState.h"

#include "AppConfig.h"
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
#include <QUrl>

#include <limits>
#include <optional>

namespace {
const QString kLockedCode = QStringLiteral("1000004");
const QString kHeadOfficeKey = QStringLiteral("headOffice");
const QString kCurrentKey = QStringLiteral("current");

QString lockNodesItem()
{
    return QLatin1String(KZDeviceWipe::kDeviceNodesItem);
}

QVariantMap nodeToMap(const KZNodeDirectoryModel &node)
{
    return {
        {QStringLiteral("comId"), node.comId},
        {QStringLiteral("comCode"), node.comCode},
        {QStringLiteral("comName"), node.comName},
        {QStringLiteral("proCode"), node.proCode},
        {QStringLiteral("zurOdirUrl"), node.zurOdirUrl},
        {QStringLiteral("downloadUrl"), node.downloadUrl},
        {QStringLiteral("uploadUrl"), node.uploadUrl},
        {QStringLiteral("pushServerUrl"), node.pushServerUrl},
        {QStringLiteral("serverHostPort"), int(node.serverHostPort)},
        {QStringLiteral("ajaxUrl"), node.ajaxUrl},
        {QStringLiteral("shareUrl"), node.shareUrl},
        {QStringLiteral("portalType"), node.portalType},
        {QStringLiteral("portalAddress"), node.portalAddress},
        {QStringLiteral("useWebview"), node.useWebview},
        {QStringLiteral("useWebviewUrl"), node.useWebviewUrl},
        {QStringLiteral("needSafeConnect"), node.needSafeConnect},
        {QStringLiteral("safeConnectAddress"), node.safeConnectAddress},
        {QStringLiteral("safeConnectPort"), node.safeConnectPort},
        {QStringLiteral("appConnectAddress"), node.appConnectAddress},
        {QStringLiteral("appConnectPort"), node.appConnectPort},
    };
}

// Blank, or an https address of a plain host (and port), as the node
// directory makes them.
bool isNodeAddress(const QString &text)
{
    if (text.isEmpty())
        return true;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() &&
           AppConfig::isHostAndPort(url.authority());
}

// The node the map holds; none when it is no node map or names an address
// the node directory would not have given.
std::optional<KZNodeDirectoryModel> nodeFromMap(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const auto text = [&map](const char *key) { return map.value(QLatin1String(key)).toString(); };
    const auto number = [&map](const char *key, qint64 low, qint64 high) -> std::optional<qint64> {
        bool ok = false;
        const qint64 n = map.value(QLatin1String(key)).toLongLong(&ok);
        return ok && n >= low && n <= high ? std::optional<qint64>(n) : std::nullopt;
    };
    KZNodeDirectoryModel node;
    node.comId = text("comId");
    node.comCode = text("comCode");
    node.comName = text("comName");
    node.proCode = text("proCode");
    node.zurOdirUrl = text("zurOdirUrl");
    node.downloadUrl = text("downloadUrl");
    node.uploadUrl = text("uploadUrl");
    node.pushServerUrl = text("pushServerUrl");
    node.ajaxUrl = text("ajaxUrl");
    node.shareUrl = text("shareUrl");
    node.portalAddress = text("portalAddress");
    node.useWebviewUrl = text("useWebviewUrl");
    node.needSafeConnect = map.value(QStringLiteral("needSafeConnect")).toBool();
    node.safeConnectAddress = text("safeConnectAddress");
    node.safeConnectPort = text("safeConnectPort");
    node.appConnectAddress = text("appConnectAddress");
    node.appConnectPort = text("appConnectPort");
    const auto port = number("serverHostPort", 0, 65535);
    const auto portalType =
        number("portalType", std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    const auto useWebview =
        number("useWebview", std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    if (!port || !portalType || !useWebview)
        return std::nullopt;
    node.serverHostPort = quint16(*port);
    node.portalType = qint32(*portalType);
    node.useWebview = qint32(*useWebview);
    for (const QString *address : {&node.zurOdirUrl, &node.downloadUrl, &node.uploadUrl, &node.ajaxUrl, &node.shareUrl})
        if (!isNodeAddress(*address))
            return std::nullopt;
    if (!node.pushServerUrl.isEmpty() && !AppConfig::isHostAndPort(node.pushServerUrl))
        return std::nullopt;
    return node;
}
} // namespace

KZDeviceLockState::KZDeviceLockState(QObject *parent) : QObject(parent) {}

KZDeviceLockState::~KZDeviceLockState() = default;

void KZDeviceLockState::installRemoteLockHook()
{
    KZHttpRequest::setRemoteLockHook([] { return GlobalData::shareInstance().isLockAccout; },
                                     [] { KZRemoteScreen::shareInstance()->remoteLockScreen(); });
}

void KZDeviceLockState::checkDeviceLocked()
{
    launchTrace(QStringLiteral("checkDeviceLocked"));
    QPointer<KZDeviceLockState> self(this);
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(
        QStringLiteral("user/checkDeviceLocked.do"),
        QJsonObject{{QStringLiteral("deviceId"), GlobalData::shareInstance().deviceUUID}},
        [self](const QJsonValue &) {
            if (GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteUnlockScreen();
            if (self)
                emit self->deviceLockChecked();
        },
        [self](const std::optional<QString> &code, const std::optional<QString> &, const std::optional<KZHttpError> &) {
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
    if (!CHKeychain::save(lockNodesItem(), QVariantMap{{kHeadOfficeKey, nodeToMap(state.qnServerCode)},
                                                       {kCurrentKey, nodeToMap(state.currentNode)}}))
        KZLOG_ERROR("{}", "the nodes of the device's lock could not be kept");
}

void KZDeviceLockState::dropLockNodes()
{
    CHKeychain::deleteItem(lockNodesItem());
}

bool KZDeviceLockState::useKeptLockNodes()
{
    GlobalData &state = GlobalData::shareInstance();
    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl) || !KZRemoteScreen::isDeviceLocked())
        return false;
    const QVariant item = CHKeychain::load(lockNodesItem());
    if (!item.isValid())
        return false;
    const QVariantMap nodes = item.toMap();
    const std::optional<KZNodeDirectoryModel> headOffice = nodeFromMap(nodes.value(kHeadOfficeKey));
    const std::optional<KZNodeDirectoryModel> current = nodeFromMap(nodes.value(kCurrentKey));
    if (!headOffice || !current || StringUtility::isBlankString(headOffice->zurOdirUrl)) {
        KZLOG_ERROR("{}", "the kept nodes of the device's lock cannot be read; the lock is not asked about");
        return false;
    }
    launchTrace(QStringLiteral("useKeptLockNodes"));
    state.qnServerCode = *headOffice;
    if (StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        state.currentNode = *current;
    return true;
}

/*
 * Turns XMPP push traffic into local actions. Each message from the manager becomes a PushMessage.
 * It must come from the push service's bare address and be addressed to this user or device. A
 * wipe order is persisted before anything else. A message with a pkid is then acknowledged and
 * dropped if its pkid is already in the filter. The rest is dispatched by subject type to handlers
 * that update the app, message and setting tables and post notifications. Lock commands arrive as
 * iq queries and are always answered. UI, clock and process exit go through PushDispatchHooks, so
 * they can be replaced.
 */
#include "KZPushDispatch.h"

#include "InstallFolders.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZDeviceWipe.h"
#include "KZExpressAppOperation.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "KZMsgOperation.h"
#include "KZSettingOperations.h"
#include "KZXMPPManager.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {

// The home-page app is told apart by this name; several handlers treat it differently from
// ordinary apps.
const QString kWebview = QLatin1String(KZFileManager::kHomePageId);
const QString kGuest = QStringLiteral("guest");
const QString kUserTarget = QStringLiteral("USER");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kLoginElsewhereTitle = QStringLiteral("账户已经在其他设备登录，请注意账号安全。");
const QString kGotIt = QStringLiteral("知道了");
const char kStanzaErrorNs[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

void post(const char *name, const QVariant &object = {})
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(name), object);
}

// Leading blanks, an optional sign, then digits; 0 without any.
qint64 integerValue(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+')))
        ++end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    // For example, " -12abc" keeps "-12" and gives -12, while "abc" or a lone "-" keep nothing
    // numeric and toLongLong returns 0.
    return t.left(end).toLongLong();
}

// Blanks, an optional sign and leading zeros skipped, a digit 1 to 9 or one
// of "YyTt" reads as true.
bool boolValue(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    if (at < text.size() && (text[at] == QLatin1Char('-') || text[at] == QLatin1Char('+')))
        ++at;
    while (at < text.size() && text[at] == QLatin1Char('0'))
        ++at;
    if (at >= text.size())
        return false;
    const QChar c = text[at];
    // For example, "+007" and " yes" read as true; "0", "" and "no" read as false.
    return (c >= QLatin1Char('1') && c <= QLatin1Char('9')) || QStringLiteral("YyTt").contains(c);
}

void exitNow(int status)
{
    Logging::logger().flush();
    // _exit skips atexit handlers and stdio flushing, so the log and all C streams are flushed by
    // hand first.
    std::fflush(nullptr);
    ::_exit(status);
}

void fetchDetails(const QString &appId, std::function<void(std::optional<PushUpdateDetails>)> answer)
{
    KZHttpRequest::getAppInfoBlock(
        [answer](const std::optional<KZAppModel> &app, const KZCompletionInfo &, bool ok) {
            if (!ok || !app) {
                answer(std::nullopt);
                return;
            }
            answer(PushUpdateDetails{.downloadUrl = app->downloadUrl, .hash = app->apphash});
        },
        QStringLiteral("category/detailV2.do"), appId);
}

} // namespace

PushMessage PushMessage::fromStanza(const xmpp::Element &stanza)
{
    PushMessage m;
    m.stanzaId = stanza.attribute(QStringLiteral("id"));
    m.from = stanza.attribute(QStringLiteral("from"));
    bool number = false;
    // A subject type that is not a number becomes 0; " 3 " gives 3, "x" gives 0.
    const qint64 kind = stanza.childText(QStringLiteral("subjecttype")).trimmed().toLongLong(&number);
    m.subjectType = number ? kind : 0;
    m.body = stanza.childText(QStringLiteral("body"));
    m.timeText = StringUtility::convertIntToTimeString(stanza.childText(QStringLiteral("pushtime")));
    m.type = stanza.childText(QStringLiteral("type"));
    m.version = stanza.childText(QStringLiteral("version"));
    m.appId = stanza.childText(QStringLiteral("appid"));
    // Set separately from appId so that a missing <appid> element can be told apart from an empty
    // one.
    m.hasAppId = stanza.child(QStringLiteral("appid")) != nullptr;
    m.address = QUrl::fromPercentEncoding(stanza.childText(QStringLiteral("address")).toUtf8());
    m.title = stanza.childText(QStringLiteral("title"));
    m.subtitle = stanza.childText(QStringLiteral("subtitle"));
    m.subUrl = stanza.childText(QStringLiteral("suburl"));
    m.sendTarget = stanza.childText(QStringLiteral("sendTarget"));
    m.nameCode = stanza.childText(QStringLiteral("namecode"));
    m.pkid = stanza.childText(QStringLiteral("pkid"));
    return m;
}

KZPushDispatch::KZPushDispatch(KZXMPPManager *manager, PushDispatchHooks hooks, QObject *parent)
    : QObject(parent), m_manager(manager), m_hooks(std::move(hooks))
{
    // Defaults for these three hooks let later code call them without checks; the other hooks stay
    // optional and are tested where they are used.
    if (!m_hooks.exitProcess)
        m_hooks.exitProcess = exitNow;
    if (!m_hooks.fetchUpdateDetails)
        m_hooks.fetchUpdateDetails = fetchDetails;
    if (!m_hooks.now)
        m_hooks.now = [] { return QDateTime::currentDateTime(); };
    // Without a manager nothing arrives, and session() falls back to a default PushSessionInfo.
    if (manager) {
        connect(manager, &KZXMPPManager::messageReceived, this, &KZPushDispatch::messageReceived);
        connect(manager, &KZXMPPManager::iqReceived, this, &KZPushDispatch::iqReceived);
    }
}

KZPushDispatch::~KZPushDispatch() = default;

PushSessionInfo KZPushDispatch::session() const
{
    return m_manager ? m_manager->session() : PushSessionInfo();
}

QString KZPushDispatch::jidWithNoResource(const QString &address)
{
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    // For example, "a@b/res" gives "a@b", and an address without a slash is returned whole.
    return slash < 0 ? address : address.left(slash);
}

int KZPushDispatch::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        // A missing segment reads as "" and so as 0: "1.2" equals "1.2.0", "1.10" is newer than
        // "1.9", and "2.0a" reads its second segment as 0.
        const qint64 x = integerValue(left.value(i));
        const qint64 y = integerValue(right.value(i));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool KZPushDispatch::isWithinSoundHours(const QString &timeText)
{
    if (timeText.size() < 16)
        return false;
    // Characters 11 to 15 of "yyyy-MM-dd HH:mm" are the zero-padded hour and minute, so text
    // comparison orders them. Both bounds are exclusive: 08:00 and 23:00 themselves are quiet.
    const QString hm = timeText.mid(11, 5);
    return hm > QLatin1String("08:00") && hm < QLatin1String("23:00");
}

QDateTime KZPushDispatch::now() const
{
    return m_hooks.now();
}

bool KZPushDispatch::fromPushService(const QString &from) const
{
    if (!m_manager || from.isEmpty())
        return false;
    const auto sender = xmpp::Jid::parse(from);
    const auto service = xmpp::Jid::parse(m_manager->pushServiceAddress());
    // The sender's resource is ignored, but it must have a node part; an empty or unparsable
    // address on either side rejects it.
    return sender && service && !sender->node.isEmpty() && sender->bare() == service->bare();
}

bool KZPushDispatch::isAddressedHere(const PushMessage &m) const
{
    const PushSessionInfo state = session();
    const QString me = state.isLogin ? state.nameCode : state.deviceId;
    const bool blankTarget = StringUtility::isBlankString(m.sendTarget);
    // A blank or "USER" target must carry this session's name code, or the device id when logged
    // out. Any other target is accepted as it is.
    if ((blankTarget || m.sendTarget == kUserTarget) && m.nameCode != me)
        return false;
    return true;
}

KZPkidFilter &KZPushDispatch::filter()
{
    const QString path = KZFileManager::userFilePath() + QLatin1Char('/') + QLatin1String(kPkidFileName);
    // Read once per user folder (a test or a wipe may change the home).
    if (!m_filter || m_filter->path() != path)
        m_filter = std::make_unique<KZPkidFilter>(path);
    return *m_filter;
}

void KZPushDispatch::creatPkidPlist()
{
    filter().create();
}

bool KZPushDispatch::isExistPkid(const QString &pkid)
{
    return filter().contains(pkid);
}

bool KZPushDispatch::savePkidInPlist(const QString &pkid)
{
    return filter().insert(pkid);
}

void KZPushDispatch::sendConfirmMessage(const QString &stanzaId, const QString &pkid, const QString &bodyType,
                                        const QString &type)
{
    if (!m_manager || !m_manager->stream())
        return;
    xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    iq.setAttribute(QStringLiteral("id"), stanzaId)
        .setAttribute(QStringLiteral("to"), m_manager->pushServiceAddress())
        .setAttribute(QStringLiteral("type"), QStringLiteral("set"));
    iq.addTextChild(QStringLiteral("pkid"), pkid);
    iq.addTextChild(QStringLiteral("bodytype"), bodyType);
    iq.addTextChild(QStringLiteral("type"), type);
    // The acknowledgement reuses the message's stanza id; without a stream it is skipped silently.
    m_manager->stream()->send(iq);
}

void KZPushDispatch::messageReceived(const xmpp::Element &stanza)
{
    const PushMessage m = PushMessage::fromStanza(stanza);
    if (!fromPushService(m.from)) {
        ++m_forgedDropped;
        KZLOG_WARN("push message {} dropped: sender {} is not the push service", m.stanzaId, m.from);
        return;
    }
    // Looked up before any handler runs, so appOffline still knows whether the app was the home
    // page after its row is deleted.
    const std::optional<KZAppModel> app0 = m.appId.isEmpty() ? std::nullopt : KZAppOperations::queryApp(m.appId);
    if (!isAddressedHere(m)) {
        KZLOG_INFO("push message {} is for another addressee", m.stanzaId);
        return;
    }
    // A wipe is kept on disk before its message is acknowledged or counted as
    // handled: from then on no way out of its alert, not even the end of the
    // process, leaves the data in place. One that cannot be kept is neither
    // acknowledged nor announced, so the service sends it again.
    const bool wipeOrder = m.subjectType == KZPushSubjectDeviceCommand && m.type == QLatin1String("6");
    if (wipeOrder && !KZDeviceWipe::recordPending()) {
        KZLOG_ERROR("push message {}: the wipe could not be kept on disk; not acknowledged, not handled", m.stanzaId);
        return;
    }
    // A blank pkid is neither acknowledged nor deduplicated, so such a message is handled every
    // time it arrives.
    if (!StringUtility::isBlankString(m.pkid)) {
        creatPkidPlist();
        sendConfirmMessage(m.stanzaId, m.pkid, QString::number(m.subjectType), m.type);
        if (isExistPkid(m.pkid)) {
            KZLOG_INFO("push message {} repeated: acknowledged again, not handled", m.stanzaId);
            return;
        }
        // The write result is ignored; the filter still holds the id in memory for this run.
        savePkidInPlist(m.pkid);
    }
    switch (m.subjectType) {
    case KZPushSubjectSystemNotice:
        systemNotice(m, app0);
        break;
    case KZPushSubjectAppMessage:
        appMessage(m, app0);
        break;
    case KZPushSubjectAppLinkMessage:
        appLinkMessage(m);
        break;
    case KZPushSubjectDeviceCommand:
        deviceCommand(m);
        break;
    case KZPushSubjectLoginElsewhere:
        loginElsewhere();
        break;
    default:
        KZLOG_INFO("push message {} of unknown kind {} dropped", m.stanzaId, m.subjectType);
        break;
    }
}

void KZPushDispatch::systemNotice(const PushMessage &m, const std::optional<KZAppModel> &app0)
{
    const bool offline = m.type == QLatin1String("4");
    const bool appStored = KZAppOperations::queryAppIsAlreadyExist(m.appId);
    // Offline notices make a sound only for a stored, non-home-page app; every other notice type
    // always tries.
    if (!offline || (appStored && app0 && app0->appName != kWebview))
        playSoundAndVibrate(m.timeText);

    KZMsgModel model;
    model.timeStamp = m.timeText;
    model.content = m.body;
    model.noticeStyle = integerValue(m.type);
    model.readFlag = false;
    model.readCount = 0;
    model.title = m.title;
    model.version = m.version;
    model.address = m.address;

    bool store = true;
    // Offline notices are stored only for known apps; type "2" only when its version is newer than
    // the running app; other types always. The notification follows only a successful insert.
    if (offline)
        store = appStored;
    else if (m.type == QLatin1String("2"))
        store = compareVersions(m.version, QCoreApplication::applicationVersion()) > 0;
    if (store && KZMsgOperation::insertMsgDBDataUserid(QString(), model))
        post(PushNotifications::kMessage, QVariant::fromValue(model));
    // Runs after the notice is stored, because it deletes the app's row and messages.
    if (offline)
        appOffline(m, app0);
}

void KZPushDispatch::appOffline(const PushMessage &m, const std::optional<KZAppModel> &app0)
{
    const PushSessionInfo state = session();
    // A blank name code looks up and deletes the guest's express entry.
    const QString user = StringUtility::isBlankString(state.nameCode) ? kGuest : state.nameCode;
    const KZExpressAppModel express = KZExpressAppOperation::queryExpressAppInfoByAppId(m.appId, user);
    if (!StringUtility::isBlankString(express.appId)) {
        KZExpressAppOperation::deleteExpressAppInfoByAppId(express.appId, user);
        post(PushNotifications::kAppOffline, express.appId);
    }
    const std::optional<KZAppModel> app2 = KZAppOperations::queryApp(m.appId);
    // An app without a row posts kAppOfflineNot and nothing is uninstalled.
    if (!app2 || StringUtility::isBlankString(app2->appId)) {
        post(PushNotifications::kAppOfflineNot, m.appId);
        return;
    }
    // The shake link and the global rock flag are cleared only when all three conditions hold.
    if (KZAppOperations::queryAppIsLinkWithShake(app2->appId) && state.settings.rockFlag != 0 &&
        app2->isLinkWithShake) {
        KZAppOperations::updateLinkWithShakeAppId(app2->appId, 0);
        if (m_hooks.shakeAppCleared)
            m_hooks.shakeAppCleared();
        KZSettingOperations::updataSettingDBRockFlag(0);
    }
    // The folder first: where the app has no install record, its folder is
    // known as its own through the app's row.
    const QString folder = app0 && app0->appName == kWebview ? kWebview : m.appId;
    InstallFolders::uninstall(folder);
    KZAppOperations::deleteAppModelByAppId(m.appId);
    KZAppMsgOperation::deleteAppAllMsgs(m.appId);
    KZAppNoUrlMsgOperations::deleteAppMsgByAppId(m.appId);
    post(PushNotifications::kAppOffline, app2->appId);
}

namespace {
KZAppMsgModel appMsgModel(const PushMessage &m)
{
    KZAppMsgModel model;
    model.timeStamp = m.timeText;
    model.content = m.body;
    model.type = qint32(integerValue(m.type));
    model.title = m.title;
    model.version = m.version;
    model.subtitle = m.subtitle;
    model.address = m.address;
    // A type "1" message with a sub-URL points at that page instead of the address.
    if (m.type == QLatin1String("1") && !StringUtility::isBlankString(m.subUrl))
        model.address = m.subUrl;
    return model;
}

// A message with a page: one more unread for the app, the row stored.
void storeLinkMessage(KZAppModel &app, KZAppMsgModel model)
{
    // Changes the caller's copy, so the model posted afterwards carries the new unread count.
    app.unreadMsgNum += 1;
    model.userId = QStringLiteral(""); // for everybody: stored as the empty text, not as null
    KZAppOperations::updateAppMsgNum(app.appId, quint64(app.unreadMsgNum));
    KZAppMsgOperation::insetAppMsg(app.appId, model);
}
} // namespace

void KZPushDispatch::appMessage(const PushMessage &m, const std::optional<KZAppModel> &app0)
{
    if (m.type != QLatin1String("1") && m.type != QLatin1String("2"))
        return;
    if (KZAppOperations::queryAppIsAlreadyExist(m.appId) && app0 && app0->appName != kWebview)
        playSoundAndVibrate(m.timeText);
    const KZAppMsgModel model = appMsgModel(m);
    // Sound has already been decided above, so a message without an app id can still play it.
    if (!m.hasAppId || m.appId.isEmpty())
        return;
    std::optional<KZAppModel> app = KZAppOperations::queryApp(m.appId);
    if (!app)
        return;
    // Type 1 without a page goes to the no-URL table and the message centre, counted as one; with
    // a page it raises the unread count. Type 2 falls through to updateNotice.
    if (model.type == 1) {
        if (StringUtility::isBlankString(m.subUrl)) {
            KZAppOperations::updateAppNotifyLastTime(m.timeText, m.body, m.appId);
            app->lastNotify = m.body;
            app->lastNotifyTime = m.timeText;
            KZAppNoUrlMsgOperations::insetAppMsg(m.appId, model);
            post(PushNotifications::kMsgCenterNew, QVariantMap{{QStringLiteral("app_id"), m.appId},
                                                               {QStringLiteral("time"), m.timeText},
                                                               {QStringLiteral("Num"), 1},
                                                               {QStringLiteral("msg_body"), m.body}});
        } else {
            storeLinkMessage(*app, model);
        }
        post(PushNotifications::kAppMessage, QVariant::fromValue(*app));
        return;
    }
    updateNotice(m, *app);
}

void KZPushDispatch::updateNotice(const PushMessage &m, const KZAppModel &app)
{
    // The package address and digest come from the platform, not from the
    // message: a message cannot point the device at another package.
    const bool forced = boolValue(m.subtitle);
    const QString appId = app.appId;
    QPointer<KZPushDispatch> self(this);
    // The answer may come after this object is gone, hence the guard; appId and forced are
    // captured by value.
    m_hooks.fetchUpdateDetails(appId, [self, appId, forced](std::optional<PushUpdateDetails> details) {
        if (!self)
            return;
        if (!details || StringUtility::isBlankString(details->downloadUrl) ||
            StringUtility::isBlankString(details->hash)) {
            KZLOG_WARN("update notice for {} not applied: the platform gave no package", appId);
            return;
        }
        if (!KZAppOperations::queryAppIsAlreadyExist(appId))
            return; // removed meanwhile
        // The hash is stored in lower case and the app marked updatable with the caller's forced
        // flag.
        KZAppOperations::updateAPPUpdateMsg(appId, 1, details->downloadUrl, KZAppStateUpdatable,
                                            details->hash.toLower(), forced);
        post(PushNotifications::kAppUpdate, appId);
        // The home page is refreshed too only when the session's node has a web home page.
        if (self->session().nodeHasWebHome) {
            const std::optional<KZAppModel> home = KZAppOperations::queryAppByName(kWebview);
            if (home && home->appName == kWebview)
                post(PushNotifications::kDynamicMainUpdate, QVariant::fromValue(*home));
        }
        if (const std::optional<KZAppModel> fresh = KZAppOperations::queryApp(appId))
            post(PushNotifications::kAppMessage, QVariant::fromValue(*fresh));
    });
}

void KZPushDispatch::appLinkMessage(const PushMessage &m)
{
    if (KZAppOperations::queryAppIsAlreadyExist(m.appId))
        playSoundAndVibrate(m.timeText);
    const KZAppMsgModel model = appMsgModel(m);
    // Without an <appid> element nothing is posted; an empty id or unknown app posts kAppMessage
    // with no object.
    if (!m.hasAppId)
        return;
    std::optional<KZAppModel> app = m.appId.isEmpty() ? std::nullopt : KZAppOperations::queryApp(m.appId);
    if (!app) {
        post(PushNotifications::kAppMessage);
        return;
    }
    storeLinkMessage(*app, model);
    post(PushNotifications::kAppMessage, QVariant::fromValue(*app));
}

void KZPushDispatch::deviceCommand(const PushMessage &m)
{
    if (m.type != QLatin1String("6"))
        return;
    KZLOG_WARN("{}", "the push service ordered the wipe of this device's data");
    // A dedicated wipe alert is preferred over the generic one. With neither, the order stays
    // recorded and nothing is removed now.
    const auto &show = m_hooks.showWipeAlert ? m_hooks.showWipeAlert : m_hooks.showAlert;
    if (!show) {
        KZLOG_ERROR("{}", "no alert to confirm the wipe: the next start wipes");
        return;
    }
    QPointer<KZPushDispatch> self(this);
    // Only button 0 wipes; any other index leaves the recorded order for the next start.
    show(KZDeviceWipe::notice(), KZDeviceWipe::noticeButton(), [self](int index) {
        if (self)
            self->alertView(kWipeAlertTag, index);
    });
}

void KZPushDispatch::loginElsewhere()
{
    if (!session().isLogin)
        return;
    if (!m_hooks.showAlert) {
        // Without an alert hook the log-off happens at once, as if the user had acknowledged it.
        alertView(kLoginElsewhereAlertTag, 0);
        return;
    }
    QPointer<KZPushDispatch> self(this);
    m_hooks.showAlert(kLoginElsewhereTitle, kGotIt, [self](int index) {
        if (self)
            self->alertView(kLoginElsewhereAlertTag, index);
    });
}

void KZPushDispatch::alertView(int tag, int buttonIndex)
{
    // Any button of the login-elsewhere alert logs off and returns to the first tab.
    if (tag == kWipeAlertTag && buttonIndex == 0) {
        wipe();
    } else if (tag == kLoginElsewhereAlertTag) {
        post(SessionNotifications::kLogoffSuccess);
        if (m_hooks.selectFirstTab)
            m_hooks.selectFirstTab();
    }
}

void KZPushDispatch::wipe()
{
    // The cached filter points into a folder about to be removed; filter() rebuilds it on its next
    // use.
    m_filter.reset();
    KZDeviceWipe::removeData();
    // The user has been told.
    KZDeviceWipe::clearPending();
    // The exit hook runs last, after removeData has synced the folders and clearPending has
    // dropped the order.
    m_hooks.exitProcess(0);
}

bool KZPushDispatch::jugdeIfHavingMoreMsg(const std::optional<QDateTime> &lastDate)
{
    // The round trip through kTimeFormat drops milliseconds. With a last time of 10:00:00 and now
    // at 10:00:00.900, the gap is 0 ms, so it is not allowed.
    const QDateTime at = QDateTime::fromString(now().toString(kTimeFormat), kTimeFormat);
    const bool allowed = !lastDate || !lastDate->isValid() || lastDate->msecsTo(at) >= 1000;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The current time is stored whether or not playing is allowed, so a burst of messages keeps
    // pushing the window forward.
    defaults.setObject(at.toString(kTimeFormat), QLatin1String(kSaveCurrentTimeKey));
    defaults.synchronize();
    return allowed;
}

void KZPushDispatch::playSoundAndVibrate(const QString &sendTime)
{
    // Read before jugdeIfHavingMoreMsg overwrites it with the current time.
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(QLatin1String(kSaveCurrentTimeKey));
    std::optional<QDateTime> last;
    if (!stored.isEmpty())
        last = QDateTime::fromString(stored, kTimeFormat);
    const KZSettingModel settings = session().settings;
    // Quiet hours go by the time the message was sent, not by its arrival.
    const bool hours = settings.slientModeFlag == 0 || isWithinSoundHours(sendTime);
    const bool sound = settings.soundFlag != 0 && hours;
    const bool vibrate = settings.shakeFlag != 0 && hours;
    if (!sound && !vibrate)
        return;
    // The one-second throttle is consulted only when something would play, so silent settings
    // never touch the stored time.
    if (!jugdeIfHavingMoreMsg(last))
        return;
    if (sound && m_hooks.playSound)
        m_hooks.playSound();
    if (vibrate && m_hooks.vibrate)
        m_hooks.vibrate();
}

void KZPushDispatch::answerIq(const xmpp::Element &iq, bool ok)
{
    if (!m_manager || !m_manager->stream())
        return;
    xmpp::Element answer(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    // Refusals carry a cancel-type service-unavailable error in the stanza namespace; "to" is set
    // only when the request named a sender.
    answer.setAttribute(QStringLiteral("type"), ok ? QStringLiteral("result") : QStringLiteral("error"));
    answer.setAttribute(QStringLiteral("id"), iq.attribute(QStringLiteral("id")));
    const QString from = iq.attribute(QStringLiteral("from"));
    if (!from.isEmpty())
        answer.setAttribute(QStringLiteral("to"), from);
    if (!ok) {
        xmpp::Element error(QStringLiteral("error"), QLatin1String(xmpp::kClientNs));
        error.setAttribute(QStringLiteral("type"), QStringLiteral("cancel"));
        error.addChild(xmpp::Element(QStringLiteral("service-unavailable"), QLatin1String(kStanzaErrorNs)));
        answer.addChild(error);
    }
    m_manager->stream()->send(answer);
}

void KZPushDispatch::iqReceived(const xmpp::Element &iq)
{
    const QString type = iq.attribute(QStringLiteral("type"));
    if (type != QLatin1String("get") && type != QLatin1String("set"))
        return; // answers are not answered
    const QString from = iq.attribute(QStringLiteral("from"));
    const xmpp::Element *query = iq.child(QStringLiteral("query"), QLatin1String(kLockNamespace));
    // An iq without a lock query is refused; one with a lock query from anyone but the push
    // service is also counted as forged.
    if (!query || !fromPushService(from)) {
        if (query) {
            ++m_forgedDropped;
            KZLOG_WARN("lock command from {} refused: not the push service", from);
        }
        answerIq(iq, false);
        return;
    }
    const QString bodyType = query->childText(QStringLiteral("bodytype"));
    const QString lockType = query->childText(QStringLiteral("type"));
    KZLOG_INFO("lock command from the push service: {} {}", bodyType, lockType);
    // Only bodytype "4" acts, with type "4" locking and "5" unlocking; any other combination is
    // still answered as a success.
    if (bodyType == QLatin1String("4")) {
        if (lockType == QLatin1String("4") && m_hooks.lockDevice)
            m_hooks.lockDevice();
        else if (lockType == QLatin1String("5") && m_hooks.unlockDevice)
            m_hooks.unlockDevice();
    }
    answerIq(iq, true);
}

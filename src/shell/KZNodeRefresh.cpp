/*
 * Reloads the current province's node directory at most kRefreshSeconds after the load time stored
 * under kCurrentNodeTime, and moves the session over when the node differs. Only one single-shot
 * timer is kept, since arm replaces it. A failed reload arms a retry only when no timer is
 * pending. The reply holds a guarded pointer, so one arriving after this object is gone does
 * nothing.
 */
#include "KZNodeRefresh.h"

#include "AlertView.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZLaunchTrace.h"
#include "KZPushSession.h"
#include "KZShellTimers.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "UserDefaults.h"

#include <QMutex>

namespace {

QMutex g_clockLock;
KZNodeRefresh::Clock g_clock;

const QString kNodeChangedTitle = QStringLiteral("节点已经变更，请重新登录");

} // namespace

void KZNodeRefresh::setClock(Clock clock)
{
    QMutexLocker lock(&g_clockLock);
    g_clock = std::move(clock);
}

QDateTime KZNodeRefresh::now()
{
    // The clock is copied under the lock and called outside it.
    Clock clock;
    {
        QMutexLocker lock(&g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

KZNodeRefresh::KZNodeRefresh(KZPushSession &push, QObject *parent) : QObject(parent), m_push(push) {}

void KZNodeRefresh::arm(qint64 seconds)
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        // Deleting the old timer before arming a new one keeps at most one reload pending.
        m_timer = nullptr;
    }
    // Zero or less only cancels, which is how startNodeChangeTimer uses arm(0).
    if (seconds <= 0)
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    timer->setInterval(std::chrono::seconds(seconds));
    connect(timer, &QTimer::timeout, this, &KZNodeRefresh::nodeTimerChanged);
    timer->start();
    m_timer = timer;
}

bool KZNodeRefresh::fireTimer()
{
    return KZShellTimers::fire(m_timer);
}

void KZNodeRefresh::startNodeChangeTimer()
{
    arm(0);
    const QDateTime current = now();
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("kCurrentNodeTime"));
    // With no stored time the load counts as now, so a full period is waited.
    QDateTime last = current;
    if (!StringUtility::isBlankString(stored)) {
        // A text that is no date counts as a load long ago.
        last = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!last.isValid())
            last = QDateTime::fromSecsSinceEpoch(0);
    }
    // A load time ahead of the clock (the clock was set back) waits no longer
    // than a full period.
    const qint64 remaining = std::min(kRefreshSeconds, kRefreshSeconds - last.secsTo(current));
    if (remaining > 0)
        arm(remaining);
    else
        nodeTimerChanged();
}

void KZNodeRefresh::nodeTimerChanged()
{
    const KZAreaModel row = KZAreaOperations::queryCurrentCity();
    // Without a chosen province nothing is reloaded and no retry is armed.
    if (StringUtility::isBlankString(row.proCode))
        return;
    launchTrace(QStringLiteral("nodeTimerChanged"));
    const KZNodeDirectoryModel &inUse = GlobalData::shareInstance().currentNode;
    const QString url = inUse.zurOdirUrl;
    const QString push = inUse.pushServerUrl;
    const quint16 port = inUse.serverHostPort;
    QPointer<KZNodeRefresh> self(this);
    KZHttpRequest::getNodeServerWithBlock(
        [self, url, push, port](const std::optional<KZNodeDirectoryModel> &node, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            if (!ok || !node) {
                // The program may stay in front for days: try again later
                // unless a refresh is already pending.
                if (!self->m_timer) {
                    KZLOG_INFO("node reload failed; next try in {} s", kRetrySeconds);
                    self->arm(kRetrySeconds);
                }
                return;
            }
            // An absent text equals nothing.
            auto same = [](const QString &a, const QString &b) { return !a.isNull() && !b.isNull() && a == b; };
            // Any difference in directory url, push url or port, or a null text on either side,
            // counts as a new node.
            if (same(node->zurOdirUrl, url) && same(node->pushServerUrl, push) && node->serverHostPort == port)
                return;
            self->serverNodeChanged();
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), row.proCode}});
}

void KZNodeRefresh::serverNodeChanged()
{
    m_push.closeStream();
    // The clients keep the old node's address until made again; nothing more
    // may go there.
    AppHttpClient::destoryAllInstance();
    GlobalData &state = GlobalData::shareInstance();
    if (state.isLogin) {
        // Only a logged-in user sees the alert; the log-off notice is posted either way.
        auto *alert = new AlertView(kNodeChangedTitle, QString(), QStringLiteral("知道了"));
        alert->setTag(2);
        alert->show();
    }
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        KZPushSession::bindPushToken();
    m_push.openStream();
}

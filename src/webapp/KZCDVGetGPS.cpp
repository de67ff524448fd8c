/*
 * Answers a web app's request for one position fix, and shows alerts saying whether location
 * services can be used. getGPSLocation drops any earlier request, makes a position source, starts
 * a single-shot deadline and watches the source. The first valid fix, a source error or the
 * deadline all end in finish, which answers at most once because of m_waiting; it then calls stop
 * to release the timer and the source. The source comes from a process-wide factory kept behind a
 * mutex, or from the location module's default source when no factory is set.
 */
#include "KZCDVGetGPS.h"

#include "AlertView.h"
#include "AppConfig.h"
#include "Logging.h"

#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <cmath>

namespace {

// The texts shown in the alerts; kOn and kOff are also what locationServicesEnabled logs.
const QString kOn = QStringLiteral("手机gps定位已经打开");
const QString kOff = QStringLiteral("手机gps定位未开启");
const QString kPleaseOpen = QStringLiteral("请进入系统设置-隐私-定位服务，打开定位服务");
const QString kPleaseClose = QStringLiteral("请进入系统设置-隐私-定位服务，关闭定位服务");
const QString kGpsGotIt = QStringLiteral("知道了");

// Guards g_factory, which an empty function leaves on the location module's default source.
QMutex g_factoryLock;
KZCDVGetGPS::SourceFactory g_factory;

QObject *makeSource(const KZLocationFunctions *location, QObject *parent)
{
    // Without a location module there is no source, even when a factory is set.
    if (!location)
        return nullptr;
    // sourceFactory returns a copy taken under the lock, so the factory itself runs outside the
    // lock; its result may still be null.
    if (const KZCDVGetGPS::SourceFactory factory = KZCDVGetGPS::sourceFactory())
        return factory(parent);
    return location->createDefaultSource(parent);
}

void showAlert(const QString &message)
{
    auto *alert = new AlertView(QString(), message, kGpsGotIt);
    alert->show();
}

} // namespace

KZCDVGetGPS::KZCDVGetGPS(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getGPSLocation"), [this](const PluginCommand &command) { getGPSLocation(command); });
    addAction(QStringLiteral("openGPSSetting"), [this](const PluginCommand &command) { openGPSSetting(command); });
    addAction(QStringLiteral("closeGPSSetting"), [this](const PluginCommand &command) { closeGPSSetting(command); });
    // Single-shot, so each request gets at most one timeout; finish ignores it if the request was
    // already answered.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        KZLOG_INFO("{}", "Could not find location: no fix in time");
        finish(PluginResult::error());
    });
}

KZCDVGetGPS::~KZCDVGetGPS()
{
    // Stops the timer and releases the source so that no fix or error callback can reach a
    // destroyed plugin.
    stop();
}

void KZCDVGetGPS::setSourceFactory(SourceFactory factory)
{
    QMutexLocker lock(&g_factoryLock);
    g_factory = std::move(factory);
}

KZCDVGetGPS::SourceFactory KZCDVGetGPS::sourceFactory()
{
    QMutexLocker lock(&g_factoryLock);
    return g_factory;
}

bool KZCDVGetGPS::locationServicesEnabled()
{
    const KZLocationFunctions *location = KZLocation::functions();
    QObject *source = makeSource(location, nullptr);
    // The source is made without a parent and deleted right away; it exists only to ask whether it
    // is usable.
    const bool enabled = source && location->isUsable(source);
    delete source;
    KZLOG_INFO("{}", enabled ? kOn.toStdString() : kOff.toStdString());
    return enabled;
}

QJsonObject KZCDVGetGPS::fixAnswer(const KZLocationFix &fix)
{
    // A NaN altitude becomes 0 in the answer.
    const double altitude = std::isnan(fix.altitude) ? 0.0 : fix.altitude;
    // Numbers go out as text with six decimals, e.g. longitude 116.4 becomes "116.400000"; the
    // time is converted to UTC and given a fixed " +0000" suffix.
    return QJsonObject{
        {QStringLiteral("result"), QStringLiteral("OK")},
        {QStringLiteral("time"),
         fix.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000")},
        {QStringLiteral("longitude"), QString::asprintf("%f", fix.longitude)},
        {QStringLiteral("latitude"), QString::asprintf("%f", fix.latitude)},
        {QStringLiteral("altitude"), QString::asprintf("%f", altitude)},
    };
}

void KZCDVGetGPS::getGPSLocation(const PluginCommand &command)
{
    // A later call takes over; the earlier one gets no answer.
    stop();
    // The command and m_waiting are set before the source exists, so the failure paths below can
    // still answer this command through finish.
    m_commandGetGPS = command;
    m_waiting = true;
    const KZLocationFunctions *location = KZLocation::functions();
    QObject *source = makeSource(location, this);
    if (!source) {
        KZLOG_INFO("{}", "Could not find location: no position source");
        finish(PluginResult::error());
        return;
    }
    m_locationManager = source;
    // The configured seconds are clamped to 1..3600. A missing or zero value gives 1 s (1000 ms),
    // and 30 gives 30000 ms.
    const qint64 seconds = AppConfig::shared().value(QLatin1String(AppConfig::kLocationTimeoutSeconds)).toLongLong();
    // The deadline starts before watching, so a source that never reports still ends the request.
    m_deadline.start(int(std::clamp<qint64>(seconds, 1, 3600) * 1000));
    const bool watched = location->watch(
        source, this,
        [this](const KZLocationFix &fix) {
            // Invalid fixes are skipped, and waiting goes on until a valid fix, an error or the
            // deadline.
            if (!fix.valid)
                return;
            KZLOG_INFO("latitude:{:f},longitude:{:f}", fix.latitude, fix.longitude);
            finish(PluginResult::ok(fixAnswer(fix)));
        },
        [this](int error) {
            KZLOG_INFO("Could not find location:{}", error);
            finish(PluginResult::error());
        });
    if (!watched) {
        KZLOG_INFO("{}", "Could not find location: no position source");
        finish(PluginResult::error());
        return;
    }
    location->startUpdates(source);
}

void KZCDVGetGPS::finish(const PluginResult &result)
{
    // Later fixes, late errors or a deadline after the answer return here and send nothing.
    if (!m_waiting)
        return;
    m_waiting = false;
    // The source and timer are released before replying, so nothing else fires for this request.
    stop();
    send(result, m_commandGetGPS);
}

void KZCDVGetGPS::stop()
{
    m_deadline.stop();
    if (QObject *source = m_locationManager) {
        // Cuts the source's signals to this plugin so that callbacks stop at once.
        source->disconnect(this);
        if (const KZLocationFunctions *location = KZLocation::functions())
            location->stopUpdates(source);
        // deleteLater instead of delete, because stop can run inside the source's own fix or error
        // callback through finish.
        source->deleteLater();
    }
    // m_locationManager is a QPointer; it is also null when the source was destroyed elsewhere,
    // and then the block above is skipped.
    m_locationManager = nullptr;
}

void KZCDVGetGPS::openGPSSetting(const PluginCommand &)
{
    // When enabled, the alert says the location service is on; otherwise it tells the user how to
    // turn it on.
    showAlert(locationServicesEnabled() ? kOn : kPleaseOpen);
}

void KZCDVGetGPS::closeGPSSetting(const PluginCommand &)
{
    // Mirror of openGPSSetting: when enabled, the alert tells the user how to turn it off;
    // otherwise it says it is already off.
    showAlert(locationServicesEnabled() ? kPleaseClose : kOff);
}

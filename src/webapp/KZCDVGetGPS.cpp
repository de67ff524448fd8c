#include "KZCDVGetGPS.h"

#include "AlertView.h"
#include "AppConfig.h"
#include "Logging.h"

#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <cmath>

namespace {

const QString kOn = QStringLiteral("手机gps定位已经打开");
const QString kOff = QStringLiteral("手机gps定位未开启");
const QString kPleaseOpen = QStringLiteral("请进入系统设置-隐私-定位服务，打开定位服务");
const QString kPleaseClose = QStringLiteral("请进入系统设置-隐私-定位服务，关闭定位服务");
const QString kGotIt = QStringLiteral("知道了");

QMutex g_factoryLock;
KZCDVGetGPS::SourceFactory g_factory;

QGeoPositionInfoSource *makeSource(QObject *parent)
{
    if (const KZCDVGetGPS::SourceFactory factory = KZCDVGetGPS::sourceFactory())
        return factory(parent);
    return QGeoPositionInfoSource::createDefaultSource(parent);
}

void showAlert(const QString &message)
{
    auto *alert = new AlertView(QString(), message, kGotIt);
    alert->show();
}

} // namespace

KZCDVGetGPS::KZCDVGetGPS(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getGPSLocation"), [this](const PluginCommand &command) { getGPSLocation(command); });
    addAction(QStringLiteral("openGPSSetting"), [this](const PluginCommand &command) { openGPSSetting(command); });
    addAction(QStringLiteral("closeGPSSetting"), [this](const PluginCommand &command) { closeGPSSetting(command); });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        KZLOG_INFO("{}", "Could not find location: no fix in time");
        finish(PluginResult::error());
    });
}

KZCDVGetGPS::~KZCDVGetGPS()
{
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
    QGeoPositionInfoSource *source = makeSource(nullptr);
    const bool enabled = source && source->error() == QGeoPositionInfoSource::NoError;
    delete source;
    KZLOG_INFO("{}", enabled ? kOn.toStdString() : kOff.toStdString());
    return enabled;
}

QJsonObject KZCDVGetGPS::fixAnswer(const QGeoPositionInfo &info)
{
    const QGeoCoordinate coordinate = info.coordinate();
    const double altitude = std::isnan(coordinate.altitude()) ? 0.0 : coordinate.altitude();
    return QJsonObject{
        {QStringLiteral("result"), QStringLiteral("OK")},
        {QStringLiteral("time"),
         info.timestamp().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000")},
        {QStringLiteral("longitude"), QString::asprintf("%f", coordinate.longitude())},
        {QStringLiteral("latitude"), QString::asprintf("%f", coordinate.latitude())},
        {QStringLiteral("altitude"), QString::asprintf("%f", altitude)},
    };
}

void KZCDVGetGPS::getGPSLocation(const PluginCommand &command)
{
    // A later call takes over; the earlier one gets no answer.
    stop();
    m_commandGetGPS = command;
    m_waiting = true;
    QGeoPositionInfoSource *source = makeSource(this);
    if (!source) {
        KZLOG_INFO("{}", "Could not find location: no position source");
        finish(PluginResult::error());
        return;
    }
    m_locationManager = source;
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
        if (!info.isValid())
            return;
        KZLOG_INFO("latitude:{:f},longitude:{:f}", info.coordinate().latitude(), info.coordinate().longitude());
        finish(PluginResult::ok(fixAnswer(info)));
    });
    connect(source, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
        KZLOG_INFO("Could not find location:{}", int(error));
        finish(PluginResult::error());
    });
    const qint64 seconds = AppConfig::shared().value(QLatin1String(AppConfig::kLocationTimeoutSeconds)).toLongLong();
    m_deadline.start(int(std::clamp<qint64>(seconds, 1, 3600) * 1000));
    source->startUpdates();
}

void KZCDVGetGPS::finish(const PluginResult &result)
{
    if (!m_waiting)
        return;
    m_waiting = false;
    stop();
    send(result, m_commandGetGPS);
}

void KZCDVGetGPS::stop()
{
    m_deadline.stop();
    if (QGeoPositionInfoSource *source = m_locationManager) {
        source->disconnect(this);
        source->stopUpdates();
        source->deleteLater();
    }
    m_locationManager = nullptr;
}

void KZCDVGetGPS::openGPSSetting(const PluginCommand &)
{
    showAlert(locationServicesEnabled() ? kOn : kPleaseOpen);
}

void KZCDVGetGPS::closeGPSSetting(const PluginCommand &)
{
    showAlert(locationServicesEnabled() ? kPleaseClose : kOff);
}

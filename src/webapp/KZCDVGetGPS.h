#pragma once

#include "HybridPlugin.h"
#include "KZLocationFunctions.h"

#include <QPointer>
#include <QTimer>

#include <functional>

// One position fix for a web app, and alerts about whether location
// services are on. Positions come from Qt Positioning's default source
// (through the location module); a machine without one takes the failure
// path. Main thread.
class KZCDVGetGPS : public HybridPlugin {
    Q_OBJECT
public:
    // Makes the position source (a QGeoPositionInfoSource); null when there
    // is none.
    using SourceFactory = std::function<QObject *(QObject *parent)>;

    explicit KZCDVGetGPS(CommandDelegate *commandDelegate);
    ~KZCDVGetGPS() override;

    // Replaces the default source (tests: a replayed NMEA log); empty restores it.
    static void setSourceFactory(SourceFactory factory);
    static SourceFactory sourceFactory();

    // Whether a source exists and may be used.
    static bool locationServicesEnabled();
    // The answer's five texts for a fix.
    static QJsonObject fixAnswer(const KZLocationFix &fix);

    // getGPSLocation: one answer, OK with the fix or ERROR without message
    // (no source, a source error, or no fix within the configured time).
    void getGPSLocation(const PluginCommand &command);
    // openGPSSetting / closeGPSSetting: an alert on the state; no reply.
    void openGPSSetting(const PluginCommand &command);
    void closeGPSSetting(const PluginCommand &command);

private:
    void finish(const PluginResult &result);
    void stop();

    PluginCommand m_commandGetGPS;
    QPointer<QObject> m_locationManager;
    QTimer m_deadline;
    bool m_waiting = false;
};

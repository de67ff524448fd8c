// The location module: Qt Positioning behind KZLocationFunctions. The
// programs load it on the first position asked for, so start-up carries no
// Qt Positioning.

#include "KZLocationFunctions.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <utility>

namespace {

// The handle as a position source; null when the handle is null or some other kind of object, so
// each entry below does nothing with such a handle.
QGeoPositionInfoSource *source(QObject *handle)
{
    return qobject_cast<QGeoPositionInfoSource *>(handle);
}

// Entries in table order: the platform's default source made under the parent (null where the
// platform has none), whether a handle is a source without error, hooking up callbacks, starting
// and stopping updates.
const KZLocationFunctions kFunctions{
    KZLocationFunctions::kVersion,
    [](QObject *parent) -> QObject * { return QGeoPositionInfoSource::createDefaultSource(parent); },
    [](QObject *handle) {
        QGeoPositionInfoSource *s = source(handle);
        return s && s->error() == QGeoPositionInfoSource::NoError;
    },
    [](QObject *handle, QObject *context, std::function<void(const KZLocationFix &)> onFix,
       std::function<void(int)> onError) {
        QGeoPositionInfoSource *s = source(handle);
        // Nothing is connected and false returned for a handle that is no source. The connections
        // use context as receiver, so they end when it is destroyed.
        if (!s)
            return false;
        QObject::connect(s, &QGeoPositionInfoSource::positionUpdated, context,
                         [onFix = std::move(onFix)](const QGeoPositionInfo &info) {
                             const QGeoCoordinate coordinate = info.coordinate();
                             // An invalid update still reaches onFix; the first field tells which.
                             onFix(KZLocationFix{info.isValid(), coordinate.latitude(), coordinate.longitude(),
                                                 coordinate.altitude(), info.timestamp()});
                         });
        // The error crosses as its enum's integer value.
        QObject::connect(s, &QGeoPositionInfoSource::errorOccurred, context,
                         [onError = std::move(onError)](QGeoPositionInfoSource::Error error) { onError(int(error)); });
        return true;
    },
    [](QObject *handle) {
        if (QGeoPositionInfoSource *s = source(handle)) {
            s->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
            s->startUpdates();
        }
    },
    [](QObject *handle) {
        if (QGeoPositionInfoSource *s = source(handle))
            s->stopUpdates();
    },
};

} // namespace

// Returns the address of a static table, valid as long as the module stays loaded.
extern "C" Q_DECL_EXPORT const KZLocationFunctions *kz_location_functions()
{
    return &kFunctions;
}

#pragma once

// The calls the location module offers (Qt Positioning: position sources and
// their fixes), as plain functions on QObject handles. Like the media module,
// it shares Qt with the program but no symbols of its own. Bump the version
// when the table changes.

#include <QDateTime>

#include <functional>

class QObject;

// One update of a position source.
struct KZLocationFix {
    bool valid = false;
    double latitude = 0;
    double longitude = 0;
    // NaN when the fix has none.
    double altitude = 0;
    QDateTime timestamp;
};

struct KZLocationFunctions {
    static constexpr int kVersion = 1;
    int version;

    // Qt's default position source; null when the machine has none.
    QObject *(*createDefaultSource)(QObject *parent);
    // The handle is a position source (the default one, or one a test made
    // with Qt Positioning) that reports no error.
    bool (*isUsable)(QObject *source);
    // Each update of the source goes to onFix and each error (Qt's code) to
    // onError, on the source's thread, until the source is disconnected from
    // context or either is deleted. false when the handle is no position
    // source.
    bool (*watch)(QObject *source, QObject *context, std::function<void(const KZLocationFix &)> onFix,
                  std::function<void(int)> onError);
    // Starts updates with every positioning method.
    void (*startUpdates)(QObject *source);
    void (*stopUpdates)(QObject *source);
};

// The one symbol the module exports.
#define KZ_LOCATION_ENTRY "kz_location_functions"

namespace KZLocation {
// The module's table, loaded on the first position asked for; null (and
// logged) when the module cannot be loaded, which callers treat as a machine
// without a position source.
const KZLocationFunctions *functions();
} // namespace KZLocation

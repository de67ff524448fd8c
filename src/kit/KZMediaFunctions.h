#pragma once

// The calls the media module offers (Qt Multimedia: sounds, the camera, the
// microphone and playback), as plain functions on QObject handles that the
// module makes. Like the web engine module, it shares Qt with the program but
// no symbols of its own. Bump the version when the table changes.

#include <QImage>
#include <QString>

#include <functional>

class QObject;

struct KZMediaFunctions {
    static constexpr int kVersion = 1;
    int version;

    bool (*hasCamera)();
    bool (*hasMicrophone)();

    // Plays the sound file once, without waiting; the player frees itself.
    void (*playSound)(const QString &path);

    // The default camera, running: its frames go to onFrame until the
    // returned handle is deleted; a failure goes to onError.
    QObject *(*startCamera)(QObject *parent, std::function<void(const QImage &)> onFrame,
                            std::function<void(const QString &)> onError);
    // One photo from the default camera; the handle deletes itself after
    // onPhoto or onError.
    QObject *(*capturePhoto)(QObject *parent, std::function<void(const QImage &)> onPhoto,
                             std::function<void(const QString &)> onError);

    // A voice recorder: AAC in an MPEG-4 file from the default microphone,
    // with the input level measured beside it. onFinished gets the length in
    // milliseconds once a recording has stopped.
    QObject *(*createRecorder)(QObject *parent, std::function<void(qint64)> onFinished);
    bool (*record)(QObject *recorder, const QString &path);
    void (*stopRecording)(QObject *recorder);
    bool (*isRecording)(QObject *recorder);
    qint64 (*recordedMilliseconds)(QObject *recorder);
    // The loudest sample since the last call, 0 to 1.
    double (*takePeak)(QObject *recorder);

    // A player of sound files.
    QObject *(*createPlayer)(QObject *parent);
    void (*play)(QObject *player, const QString &path);
    void (*stopPlaying)(QObject *player);
    bool (*isPlaying)(QObject *player);
    qint64 (*playPosition)(QObject *player);
    qint64 (*playDuration)(QObject *player);
};

// The one symbol the module exports.
#define KZ_MEDIA_ENTRY "kz_media_functions"

namespace KZMedia {
// The module's table, loaded on first use; null (and logged) when the module
// cannot be loaded, which callers treat as a machine without the devices.
const KZMediaFunctions *functions();
} // namespace KZMedia

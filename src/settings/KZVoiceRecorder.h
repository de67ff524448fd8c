#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The microphone and loudspeaker of the feedback page: records one voice
// file (MPEG-4 AAC, 44.1 kHz, mono) with a level meter and plays it back.
// The default works through Qt Multimedia; tests set a stand-in. Main
// thread.
class KZVoiceRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False on a machine without a microphone: nothing can be recorded.
    virtual bool hasMicrophone() = 0;
    // Starts recording into the file, replacing it; false when it cannot.
    virtual bool record(const QString &path) = 0;
    // Ends the recording; finished() follows once the file is complete.
    virtual void stop() = 0;
    virtual bool isRecording() = 0;
    // How long the running recording is so far, in milliseconds.
    virtual qint64 currentTime() = 0;
    // The peak power of channel 0 since the last call, in dB (0 loudest,
    // -160 silence).
    virtual double peakPower() = 0;

    // Plays the file from its start; false when it cannot.
    virtual bool play(const QString &path) = 0;
    virtual void stopPlaying() = 0;
    virtual bool isPlaying() = 0;
    // Position and length of what plays, in milliseconds.
    virtual qint64 playPosition() = 0;
    virtual qint64 playDuration() = 0;

    // The program's recorder, made on first use; a set one replaces it (null:
    // back to the default).
    static std::shared_ptr<KZVoiceRecorder> shared();
    static void setShared(std::shared_ptr<KZVoiceRecorder> recorder);

signals:
    // The recording ended and its file is complete: its length in
    // milliseconds as recorded (0 when nothing was recorded).
    void finished(qint64 durationMs);
};

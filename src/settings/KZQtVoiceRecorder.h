#pragma once

#include "KZVoiceRecorder.h"

#include <QPointer>

struct KZMediaFunctions;

// The recorder on Qt Multimedia, through the media module: a media recorder
// writes the AAC file while a second capture of the same input measures the
// level. Without the module it behaves as a machine without a microphone.
class KZQtVoiceRecorder : public KZVoiceRecorder {
    Q_OBJECT
public:
    explicit KZQtVoiceRecorder(QObject *parent = nullptr);
    ~KZQtVoiceRecorder() override;

    bool hasMicrophone() override;
    bool record(const QString &path) override;
    void stop() override;
    bool isRecording() override;
    qint64 currentTime() override;
    double peakPower() override;
    bool play(const QString &path) override;
    void stopPlaying() override;
    bool isPlaying() override;
    qint64 playPosition() override;
    qint64 playDuration() override;

private:
    const KZMediaFunctions *m_media = nullptr;
    QPointer<QObject> m_recorder;
    QPointer<QObject> m_player;
};

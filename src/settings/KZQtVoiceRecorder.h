#pragma once

#include "KZVoiceRecorder.h"

#include <QPointer>

class QAudioOutput;
class QAudioSource;
class QIODevice;
class QMediaCaptureSession;
class QMediaPlayer;
class QMediaRecorder;
class QAudioInput;

// The recorder on Qt Multimedia: a media recorder writes the AAC file while
// a second capture of the same input measures the level.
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
    void readLevel();

    QMediaCaptureSession *m_session = nullptr;
    QAudioInput *m_input = nullptr;
    QMediaRecorder *m_recorder = nullptr;
    QAudioSource *m_meter = nullptr;
    QPointer<QIODevice> m_meterDevice;
    double m_peak = 0; // 0 to 1 since the last reading
    bool m_recording = false;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};

#include "KZQtVoiceRecorder.h"

#include "Logging.h"

#include <QAudioInput>
#include <QAudioOutput>
#include <QAudioSource>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QUrl>

#include <cmath>

namespace {
std::shared_ptr<KZVoiceRecorder> &sharedSlot()
{
    static std::shared_ptr<KZVoiceRecorder> slot;
    return slot;
}
} // namespace

std::shared_ptr<KZVoiceRecorder> KZVoiceRecorder::shared()
{
    if (!sharedSlot())
        sharedSlot() = std::make_shared<KZQtVoiceRecorder>();
    return sharedSlot();
}

void KZVoiceRecorder::setShared(std::shared_ptr<KZVoiceRecorder> recorder)
{
    sharedSlot() = std::move(recorder);
}

KZQtVoiceRecorder::KZQtVoiceRecorder(QObject *parent) : KZVoiceRecorder(parent) {}

KZQtVoiceRecorder::~KZQtVoiceRecorder()
{
    if (m_meter)
        m_meter->stop();
}

bool KZQtVoiceRecorder::hasMicrophone()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

bool KZQtVoiceRecorder::record(const QString &path)
{
    if (!hasMicrophone())
        return false;
    if (!m_recorder) {
        m_session = new QMediaCaptureSession(this);
        m_input = new QAudioInput(this);
        m_session->setAudioInput(m_input);
        m_recorder = new QMediaRecorder(this);
        m_session->setRecorder(m_recorder);
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder->setMediaFormat(format);
        m_recorder->setAudioSampleRate(44100);
        m_recorder->setAudioChannelCount(1);
        m_recorder->setQuality(QMediaRecorder::HighQuality);
        connect(m_recorder, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
            if (state != QMediaRecorder::StoppedState || !m_recording)
                return;
            m_recording = false;
            if (m_meter)
                m_meter->stop();
            emit finished(m_recorder->duration());
        });
        connect(m_recorder, &QMediaRecorder::errorOccurred, this,
                [](QMediaRecorder::Error, const QString &text) { KZLOG_ERROR("voice recording failed: {}", text); });
    }
    QFile::remove(path);
    m_input->setDevice(QMediaDevices::defaultAudioInput());
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
    m_recording = true;
    m_recorder->record();

    // The level comes from raw samples of the same input.
    QAudioFormat pcm;
    pcm.setSampleRate(44100);
    pcm.setChannelCount(1);
    pcm.setSampleFormat(QAudioFormat::Int16);
    delete m_meter;
    m_meter = new QAudioSource(QMediaDevices::defaultAudioInput(), pcm, this);
    m_meterDevice = m_meter->start();
    m_peak = 0;
    if (m_meterDevice)
        connect(m_meterDevice, &QIODevice::readyRead, this, &KZQtVoiceRecorder::readLevel);
    return m_recorder->error() == QMediaRecorder::NoError;
}

void KZQtVoiceRecorder::readLevel()
{
    if (!m_meterDevice)
        return;
    const QByteArray bytes = m_meterDevice->readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 2; ++i)
        m_peak = std::max(m_peak, std::abs(samples[i]) / 32768.0);
}

void KZQtVoiceRecorder::stop()
{
    if (m_recorder && m_recording)
        m_recorder->stop();
}

bool KZQtVoiceRecorder::isRecording()
{
    return m_recording;
}

qint64 KZQtVoiceRecorder::currentTime()
{
    return m_recorder && m_recording ? m_recorder->duration() : 0;
}

double KZQtVoiceRecorder::peakPower()
{
    const double peak = m_peak;
    m_peak = 0;
    return peak <= 0 ? -160.0 : std::max(-160.0, 20.0 * std::log10(peak));
}

bool KZQtVoiceRecorder::play(const QString &path)
{
    if (!QFile::exists(path))
        return false;
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
    }
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
    return true;
}

void KZQtVoiceRecorder::stopPlaying()
{
    if (m_player)
        m_player->stop();
}

bool KZQtVoiceRecorder::isPlaying()
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 KZQtVoiceRecorder::playPosition()
{
    return m_player ? m_player->position() : 0;
}

qint64 KZQtVoiceRecorder::playDuration()
{
    return m_player ? m_player->duration() : 0;
}

// The media module: Qt Multimedia behind KZMediaFunctions. The programs load
// it on first use, so start-up carries none of Qt Multimedia's libraries.

#include "KZMediaFunctions.h"

#include <QAudioInput>
#include <QAudioOutput>
#include <QAudioSource>
#include <QCamera>
#include <QCoreApplication>
#include <QFile>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The default camera's frames, until deleted.
class CameraFeed : public QObject {
public:
    // Routes the default camera into the video sink through the capture session. Each frame that
    // converts to a non-null image reaches onFrame, and camera errors reach onError with their
    // text. The camera starts at once, so frames can arrive as soon as the event loop runs.
    CameraFeed(QObject *parent, std::function<void(const QImage &)> onFrame,
               std::function<void(const QString &)> onError)
        : QObject(parent), m_camera(QMediaDevices::defaultVideoInput())
    {
        m_session.setCamera(&m_camera);
        m_session.setVideoSink(&m_sink);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this, onFrame](const QVideoFrame &frame) {
            const QImage image = frame.toImage();
            if (!image.isNull() && onFrame)
                onFrame(image);
        });
        connect(&m_camera, &QCamera::errorOccurred, this, [onError](QCamera::Error, const QString &text) {
            if (onError)
                onError(text);
        });
        m_camera.start();
    }
    // Members are destroyed after this body in reverse order: sink, session, camera. The sink is
    // cut from this object first, so no frame lambda runs during teardown.
    ~CameraFeed() override
    {
        m_sink.disconnect(this);
        m_camera.stop();
    }

private:
    QCamera m_camera;
    QMediaCaptureSession m_session;
    QVideoSink m_sink;
};

// One photo from the default camera, then the capture goes.
class PhotoCapture : public QObject {
public:
    // Starts the default camera and waits for the image capture to become ready. The first ready
    // signal takes one photo. The object deletes itself after the photo or after any camera or
    // capture error, stopping the camera in both cases.
    PhotoCapture(QObject *parent, std::function<void(const QImage &)> onPhoto,
                 std::function<void(const QString &)> onError)
        : QObject(parent), m_onPhoto(std::move(onPhoto)), m_onError(std::move(onError))
    {
        m_session.setCamera(&m_camera);
        m_session.setImageCapture(&m_capture);
        connect(&m_capture, &QImageCapture::readyForCaptureChanged, this, [this](bool ready) {
            // m_taken keeps any later ready signal from taking a second photo.
            if (ready && !m_taken) {
                m_taken = true;
                m_capture.capture();
            }
        });
        connect(&m_capture, &QImageCapture::imageCaptured, this, [this](int, const QImage &image) {
            m_camera.stop();
            if (m_onPhoto)
                m_onPhoto(image);
            // Uses deleteLater rather than delete, because this lambda runs inside a signal of a
            // member of this object.
            deleteLater();
        });
        connect(&m_capture, &QImageCapture::errorOccurred, this,
                [this](int, QImageCapture::Error, const QString &text) { fail(text); });
        connect(&m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &text) { fail(text); });
        m_camera.start();
    }

private:
    // Shared by capture and camera errors, so a failed capture frees itself just as a successful
    // one does.
    void fail(const QString &text)
    {
        m_camera.stop();
        if (m_onError)
            m_onError(text);
        deleteLater();
    }

    std::function<void(const QImage &)> m_onPhoto;
    std::function<void(const QString &)> m_onError;
    QCamera m_camera;
    QImageCapture m_capture;
    QMediaCaptureSession m_session;
    bool m_taken = false;
};

// A media recorder writes the AAC file while a second capture of the same
// input measures the level.
class Recorder : public QObject {
public:
    // The session joins the input to the recorder. The file format is fixed here as MPEG-4 audio
    // with AAC at 44100 Hz mono, so each record() needs only a path.
    Recorder(QObject *parent, std::function<void(qint64)> onFinished)
        : QObject(parent), m_onFinished(std::move(onFinished))
    {
        m_session.setAudioInput(&m_input);
        m_session.setRecorder(&m_recorder);
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder.setMediaFormat(format);
        m_recorder.setAudioSampleRate(44100);
        m_recorder.setAudioChannelCount(1);
        m_recorder.setQuality(QMediaRecorder::HighQuality);
        connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
            // Only the stop of a recording started by record() counts. m_recording turns false
            // here, so onFinished runs once per recording with the recorder's duration, and the
            // meter stops with it.
            if (state != QMediaRecorder::StoppedState || !m_recording)
                return;
            m_recording = false;
            if (m_meter)
                m_meter->stop();
            if (m_onFinished)
                m_onFinished(m_recorder.duration());
        });
        // Errors that come after record() has returned are only logged, not reported to the
        // caller.
        connect(&m_recorder, &QMediaRecorder::errorOccurred, this, [](QMediaRecorder::Error, const QString &text) {
            qWarning("voice recording failed: %s", qPrintable(text));
        });
    }
    ~Recorder() override
    {
        if (m_meter)
            m_meter->stop();
    }

    bool record(const QString &path)
    {
        QFile::remove(path);
        m_input.setDevice(QMediaDevices::defaultAudioInput());
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        // Set before record() so that the state handler recognises the stopped state that ends
        // this recording.
        m_recording = true;
        m_recorder.record();

        // The meter is a separate raw capture of the same default input, as signed 16-bit mono
        // samples that readLevel can scan directly. Any meter from an earlier recording is
        // deleted, and the peak starts again from zero.
        QAudioFormat pcm;
        pcm.setSampleRate(44100);
        pcm.setChannelCount(1);
        pcm.setSampleFormat(QAudioFormat::Int16);
        delete m_meter;
        m_meter = new QAudioSource(QMediaDevices::defaultAudioInput(), pcm, this);
        m_meterDevice = m_meter->start();
        m_peak = 0;
        if (m_meterDevice)
            connect(m_meterDevice, &QIODevice::readyRead, this, [this] { readLevel(); });
        // Only errors the recorder has already set by now make this false.
        return m_recorder.error() == QMediaRecorder::NoError;
    }
    void stop()
    {
        if (m_recording)
            m_recorder.stop();
    }
    bool isRecording() const { return m_recording; }
    qint64 recorded() const { return m_recording ? m_recorder.duration() : 0; }
    // Returns the highest level since the last call and resets it, so each poll sees only its own
    // interval's peak.
    double takePeak() { return std::exchange(m_peak, 0.0); }

private:
    void readLevel()
    {
        if (!m_meterDevice)
            return;
        // readAll empties the device, so each sample is scanned once. The level is |sample| /
        // 32768: -16384 gives 0.5 and -32768 gives 1.0, so the peak stays within 0..1.
        const QByteArray bytes = m_meterDevice->readAll();
        const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
        for (qsizetype i = 0; i < bytes.size() / 2; ++i)
            m_peak = std::max(m_peak, std::abs(samples[i]) / 32768.0);
    }

    std::function<void(qint64)> m_onFinished;
    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    // Owned through the QObject parent and replaced by each record(). m_meterDevice is a QPointer,
    // so it reads as null once the source's device is gone.
    QAudioSource *m_meter = nullptr;
    QPointer<QIODevice> m_meterDevice;
    double m_peak = 0;
    bool m_recording = false;
};

class Player : public QObject {
public:
    explicit Player(QObject *parent) : QObject(parent) { m_player.setAudioOutput(&m_output); }
    QMediaPlayer m_player;
    QAudioOutput m_output;
};

// Assumes the handle came from the recorder factory in the table below; the table's lambdas check
// it for null first.
Recorder *recorder(QObject *handle)
{
    return static_cast<Recorder *>(handle);
}

QMediaPlayer *player(QObject *handle)
{
    // Null for a null handle, so each player lambda below then does nothing or returns false or
    // zero.
    return handle ? &static_cast<Player *>(handle)->m_player : nullptr;
}

// Aggregate initialisation: the entries must stay in the order of KZMediaFunctions' members,
// starting with its version constant.
const KZMediaFunctions kFunctions = {
    KZMediaFunctions::kVersion,
    [] { return !QMediaDevices::videoInputs().isEmpty(); },
    [] { return !QMediaDevices::audioInputs().isEmpty(); },
    [](const QString &path) {
        // A new effect per play, freed once it has finished (or failed to load).
        auto *effect = new QSoundEffect(QCoreApplication::instance());
        // Fires when play starts and again when it ends; only the change to not playing schedules
        // the deletion.
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying())
                effect->deleteLater();
        });
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Ready)
                effect->play();
            else if (effect->status() == QSoundEffect::Error)
                effect->deleteLater();
        });
        // setSource comes last so both handlers are connected before any status change. The
        // application is the effect's parent.
        effect->setSource(QUrl::fromLocalFile(path));
    },
    [](QObject *parent, std::function<void(const QImage &)> onFrame, std::function<void(const QString &)> onError)
        -> QObject * { return new CameraFeed(parent, std::move(onFrame), std::move(onError)); },
    [](QObject *parent, std::function<void(const QImage &)> onPhoto, std::function<void(const QString &)> onError)
        -> QObject * { return new PhotoCapture(parent, std::move(onPhoto), std::move(onError)); },
    [](QObject *parent, std::function<void(qint64)> onFinished) -> QObject * {
        return new Recorder(parent, std::move(onFinished));
    },
    [](QObject *handle, const QString &path) { return handle && recorder(handle)->record(path); },
    [](QObject *handle) {
        if (handle)
            recorder(handle)->stop();
    },
    [](QObject *handle) { return handle && recorder(handle)->isRecording(); },
    [](QObject *handle) { return handle ? recorder(handle)->recorded() : qint64(0); },
    [](QObject *handle) { return handle ? recorder(handle)->takePeak() : 0.0; },
    [](QObject *parent) -> QObject * { return new Player(parent); },
    [](QObject *handle, const QString &path) {
        if (QMediaPlayer *p = player(handle)) {
            p->setSource(QUrl::fromLocalFile(path));
            p->play();
        }
    },
    [](QObject *handle) {
        if (QMediaPlayer *p = player(handle))
            p->stop();
    },
    [](QObject *handle) {
        QMediaPlayer *p = player(handle);
        return p && p->playbackState() == QMediaPlayer::PlayingState;
    },
    [](QObject *handle) {
        QMediaPlayer *p = player(handle);
        return p ? p->position() : qint64(0);
    },
    [](QObject *handle) {
        QMediaPlayer *p = player(handle);
        return p ? p->duration() : qint64(0);
    },
};

} // namespace

// C linkage keeps the symbol unmangled so the module can be resolved by name. The table is static,
// so the pointer stays valid while the module stays loaded.
extern "C" Q_DECL_EXPORT const KZMediaFunctions *kz_media_functions()
{
    return &kFunctions;
}

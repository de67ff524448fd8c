/*
 * Gives the program one shared voice recorder and implements it over the media module's function
 * table. The shared one is made lazily as a KZQtVoiceRecorder unless another is installed. The
 * module table is looked up on first use, and a native recorder and player are each created once
 * and then reused. Every other query reads through them, returning 0 or the quietest level while
 * none exists. The recorder's callback from the module raises finished with the duration in
 * milliseconds.
 */
#include "KZQtVoiceRecorder.h"

#include "KZMediaFunctions.h"

#include <QFile>

#include <algorithm>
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
    // Installing null makes the next shared() build a fresh KZQtVoiceRecorder.
    sharedSlot() = std::move(recorder);
}

KZQtVoiceRecorder::KZQtVoiceRecorder(QObject *parent) : KZVoiceRecorder(parent) {}

KZQtVoiceRecorder::~KZQtVoiceRecorder() = default;

bool KZQtVoiceRecorder::hasMicrophone()
{
    // The module loads with the first question, not with the program.
    if (!m_media)
        m_media = KZMedia::functions();
    return m_media && m_media->hasMicrophone();
}

bool KZQtVoiceRecorder::record(const QString &path)
{
    if (!hasMicrophone())
        return false;
    if (!m_recorder) {
        // The callback may fire after this object is gone; the guarded pointer turns it into a
        // no-op then.
        QPointer<KZQtVoiceRecorder> self(this);
        m_recorder = m_media->createRecorder(this, [self](qint64 durationMs) {
            if (self)
                emit self->finished(durationMs);
        });
    }
    return m_media->record(m_recorder, path);
}

void KZQtVoiceRecorder::stop()
{
    if (m_recorder)
        m_media->stopRecording(m_recorder);
}

bool KZQtVoiceRecorder::isRecording()
{
    return m_recorder && m_media->isRecording(m_recorder);
}

qint64 KZQtVoiceRecorder::currentTime()
{
    return m_recorder ? m_media->recordedMilliseconds(m_recorder) : 0;
}

double KZQtVoiceRecorder::peakPower()
{
    const double peak = m_recorder ? m_media->takePeak(m_recorder) : 0.0;
    // Converts the linear peak to decibels, floored at -160. A peak of 0.5 gives about -6.0 and
    // 1.0 gives 0. A peak of 1e-9 would give -180, so -160 is returned.
    return peak <= 0 ? -160.0 : std::max(-160.0, 20.0 * std::log10(peak));
}

bool KZQtVoiceRecorder::play(const QString &path)
{
    if (!QFile::exists(path))
        return false;
    if (!m_media)
        m_media = KZMedia::functions();
    if (!m_media)
        return false;
    if (!m_player)
        m_player = m_media->createPlayer(this);
    m_media->play(m_player, path);
    return true;
}

void KZQtVoiceRecorder::stopPlaying()
{
    if (m_player)
        m_media->stopPlaying(m_player);
}

bool KZQtVoiceRecorder::isPlaying()
{
    return m_player && m_media->isPlaying(m_player);
}

qint64 KZQtVoiceRecorder::playPosition()
{
    return m_player ? m_media->playPosition(m_player) : 0;
}

qint64 KZQtVoiceRecorder::playDuration()
{
    return m_player ? m_media->playDuration(m_player) : 0;
}

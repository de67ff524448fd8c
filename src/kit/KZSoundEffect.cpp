/*
 * Plays bundle sounds through the media module and passes vibration to a replaceable function kept
 * behind a mutex.
 */
#include "KZSoundEffect.h"

#include "AppPaths.h"
#include "KZMediaFunctions.h"
#include "Logging.h"

#include <QFileInfo>
#include <QMutex>

namespace {

QMutex vibratorLock;
std::function<void()> g_vibrator;

} // namespace

bool KZSoundEffect::playSoundWithName(const QString &name, const QString &type)
{
    const QString path = AppPaths::bundleFile(name + QLatin1Char('.') + type);
    if (!QFileInfo(path).isFile()) {
        KZLOG_ERROR("audio file not found at path: {}", path);
        return false;
    }
    // Without the media module nothing plays, yet the call still returns true because the file
    // exists.
    if (const KZMediaFunctions *media = KZMedia::functions())
        media->playSound(path);
    return true;
}

bool KZSoundEffect::playMessageReceivedSound()
{
    return playSoundWithName(QStringLiteral("msg"), QStringLiteral("wav"));
}

bool KZSoundEffect::playMessageSentSound()
{
    return playSoundWithName(QStringLiteral("msg"), QStringLiteral("wav"));
}

void KZSoundEffect::playVibrate()
{
    std::function<void()> vibrate;
    {
        QMutexLocker lock(&vibratorLock);
        // The function is copied under the lock and called outside it. A vibrator that calls
        // setVibrator therefore does not deadlock, and a replacement made during the call does not
        // destroy the function that is running.
        vibrate = g_vibrator;
    }
    if (vibrate)
        vibrate();
    else
        KZLOG_VERBOSE("vibration: no motor on this machine");
}

void KZSoundEffect::setVibrator(std::function<void()> vibrate)
{
    QMutexLocker lock(&vibratorLock);
    g_vibrator = std::move(vibrate);
}

std::function<void()> KZSoundEffect::vibrator()
{
    QMutexLocker lock(&vibratorLock);
    return g_vibrator;
}

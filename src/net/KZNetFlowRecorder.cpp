/*
 * Writes traffic samples off the network path and folds each transfer's byte counts into few
 * samples. record queues a job on the recorder's serial queue, which stamps the sample with the
 * network kind and, unless given, the time when it runs, then inserts it. KZNetFlowTally counts a
 * transfer's bytes and hands them to record through flush when a local day ends, when a whole
 * kSampleBytes fills, or when it is flushed or destroyed.
 */
#include "KZNetFlowRecorder.h"

#include "DateFormate.h"
#include "KZNetFlowOperation.h"

#include <QDateTime>

#include <utility>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The start of the local day after the one containing ms; a time of 23:59 maps to 00:00 of the
// next day.
qint64 nextMidnightMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date().addDays(1).startOfDay().toMSecsSinceEpoch();
}

} // namespace

KZNetFlowRecorder &KZNetFlowRecorder::shared()
{
    // Never freed: jobs may still be queued while the process ends, which
    // finishes its queue before the statics its jobs use go.
    static KZNetFlowRecorder *instance = new KZNetFlowRecorder();
    return *instance;
}

KZNetFlowRecorder::KZNetFlowRecorder() : m_queue(QStringLiteral("netFlowQueue"), DispatchQueue::Ending::WithTheProcess)
{}

void KZNetFlowRecorder::record(quint64 bytes, qint32 ioType, const QString &timeStamp)
{
    // this can be captured because the shared instance is never freed; the arguments are copied
    // into the job.
    m_queue.async([this, bytes, ioType, timeStamp] {
        KZNetFlowModel sample;
        sample.flowLength = bytes;
        sample.netStatus = requestNetStatus();
        sample.timeStamp = timeStamp.isEmpty() ? DateFormate::GetCurrentTime(kTimeFormat) : timeStamp;
        sample.IOType = ioType;
        KZNetFlowOperation::insertNetFlow(sample); // a failed insert is logged there; the transfer goes on
    });
}

KZNetFlowTally::KZNetFlowTally(qint32 ioType, Clock clock) : m_ioType(ioType), m_clock(std::move(clock)) {}

qint64 KZNetFlowTally::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void KZNetFlowTally::add(quint64 bytes)
{
    if (bytes == 0)
        return;
    const qint64 at = now();
    // Bytes counted on an earlier day are written before new ones are added, so they keep that
    // day's timestamp; m_dayEndsMs is only reset when nothing is pending, that is, when a new
    // sample begins.
    if (m_pending > 0 && at >= m_dayEndsMs)
        flush();
    if (m_pending == 0)
        m_dayEndsMs = nextMidnightMs(at);
    m_lastMs = at;
    // Each pass tops the pending count up to kSampleBytes and writes it. With 60 MiB pending,
    // adding 70 MiB writes 64 MiB, then another 64 MiB, and leaves 2 MiB pending.
    while (m_pending + bytes >= kSampleBytes) {
        bytes -= kSampleBytes - m_pending;
        m_pending = kSampleBytes;
        flush();
    }
    m_pending += bytes;
}

void KZNetFlowTally::flush()
{
    if (m_pending == 0)
        return;
    // exchange empties the count before the job is queued, so a second flush writes nothing; the
    // sample carries the time of the last counted bytes, not the time of the flush.
    KZNetFlowRecorder::shared().record(std::exchange(m_pending, 0), m_ioType,
                                       QDateTime::fromMSecsSinceEpoch(m_lastMs).toString(kTimeFormat));
}

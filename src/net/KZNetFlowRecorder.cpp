#include "KZNetFlowRecorder.h"

#include "DateFormate.h"
#include "KZNetFlowOperation.h"

#include <utility>

KZNetFlowRecorder &KZNetFlowRecorder::shared()
{
    // Never freed: jobs may still be queued while the process ends.
    static KZNetFlowRecorder *instance = new KZNetFlowRecorder();
    return *instance;
}

KZNetFlowRecorder::KZNetFlowRecorder() : m_queue(QStringLiteral("netFlowQueue")) {}

void KZNetFlowRecorder::record(quint64 bytes, qint32 ioType)
{
    m_queue.async([this, bytes, ioType] {
        KZNetFlowModel sample;
        sample.flowLength = bytes;
        sample.netStatus = requestNetStatus();
        sample.timeStamp = DateFormate::GetCurrentTime(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        sample.IOType = ioType;
        KZNetFlowOperation::insertNetFlow(sample); // a failed insert is logged there; the transfer goes on
    });
}

void KZNetFlowTally::add(quint64 bytes)
{
    if (bytes == 0)
        return;
    if (m_pending == 0)
        m_since.start();
    m_pending += bytes;
    if (m_since.elapsed() >= kFlushIntervalMs)
        flush();
}

void KZNetFlowTally::flush()
{
    if (m_pending == 0)
        return;
    KZNetFlowRecorder::shared().record(std::exchange(m_pending, 0), m_ioType);
}

#include "KZNetFlowRecorder.h"

#include "DateFormate.h"
#include "KZNetFlowOperation.h"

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

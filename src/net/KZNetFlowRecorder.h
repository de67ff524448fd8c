#pragma once

#include "DispatchQueue.h"

#include <QtGlobal>

#include <atomic>

// Traffic accounting: every chunk of body bytes the HTTP clients send or
// receive becomes one sample in the traffic table, written on the serial
// queue "netFlowQueue" so the network side only queues a job. Holds the
// network kind that samples are stamped with (the last reachable kind).
class KZNetFlowRecorder {
public:
    static constexpr qint32 kSent = 1;
    static constexpr qint32 kReceived = 2;

    // Made on first use from any thread; never freed.
    static KZNetFlowRecorder &shared();

    DispatchQueue &queue() { return m_queue; }

    void setRequestNetStatus(qint32 status) { m_requestNetStatus.store(status); }
    qint32 requestNetStatus() const { return m_requestNetStatus.load(); }

    // Queues one sample of `bytes` in the direction `ioType`; the network kind
    // and time are taken when the job runs.
    void record(quint64 bytes, qint32 ioType);

private:
    KZNetFlowRecorder();

    DispatchQueue m_queue;
    std::atomic<qint32> m_requestNetStatus{0};
};

#pragma once

#include "DispatchQueue.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <atomic>

// Traffic accounting: the body bytes the HTTP clients send or receive become
// samples in the traffic table, written on the serial queue "netFlowQueue" so
// the network side only queues a job. Holds the network kind that samples are
// stamped with (the last reachable kind).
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

// One transfer's bytes in one direction, counted in memory and written as
// one sample when the transfer ends, and every few seconds while a long one
// runs, instead of a row per network chunk.
class KZNetFlowTally {
public:
    static constexpr qint64 kFlushIntervalMs = 5000;

    explicit KZNetFlowTally(qint32 ioType) : m_ioType(ioType) {}
    ~KZNetFlowTally() { flush(); }
    KZNetFlowTally(const KZNetFlowTally &) = delete;
    KZNetFlowTally &operator=(const KZNetFlowTally &) = delete;

    void add(quint64 bytes);
    // Writes what is counted and not yet written.
    void flush();

private:
    qint32 m_ioType;
    quint64 m_pending = 0;
    QElapsedTimer m_since;
};

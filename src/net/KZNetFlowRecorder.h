#pragma once

#include "DispatchQueue.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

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
    // is taken when the job runs, and so is the time unless `timeStamp`
    // ("yyyy-MM-dd HH:mm:ss") gives it.
    void record(quint64 bytes, qint32 ioType, const QString &timeStamp = QString());

private:
    KZNetFlowRecorder();

    DispatchQueue m_queue;
    std::atomic<qint32> m_requestNetStatus{0};
};

// One transfer's bytes in one direction, counted in memory and written as
// one sample when the transfer ends, instead of a row per network chunk. A
// transfer that runs past midnight writes what it counted before, so each
// day keeps its own bytes, and every whole kSampleBytes is written at once,
// so a transfer cut off with the process loses no more than that. The rows
// depend only on the bytes and the days, never on the transfer's speed.
class KZNetFlowTally {
public:
    static constexpr quint64 kSampleBytes = quint64(64) << 20;
    // Milliseconds since the epoch; the system clock when not given (tests).
    using Clock = std::function<qint64()>;

    explicit KZNetFlowTally(qint32 ioType, Clock clock = {});
    ~KZNetFlowTally() { flush(); }
    KZNetFlowTally(const KZNetFlowTally &) = delete;
    KZNetFlowTally &operator=(const KZNetFlowTally &) = delete;

    void add(quint64 bytes);
    // Writes what is counted and not yet written.
    void flush();

private:
    qint64 now() const;

    qint32 m_ioType;
    Clock m_clock;
    quint64 m_pending = 0;
    qint64 m_lastMs = 0;    // when the last counted bytes came
    qint64 m_dayEndsMs = 0; // the next local midnight after the pending bytes' day began
};

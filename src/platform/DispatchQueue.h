#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Serial queues run one block at a time, in order, on a thread of their own.
// The main queue is the Qt event loop; the global queue is the shared thread
// pool. Blocks must not throw.
class DispatchQueue {
public:
    using Block = std::function<void()>;

    explicit DispatchQueue(const QString &label);
    ~DispatchQueue(); // runs the blocks already queued, then stops
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    QString label() const { return m_label; }

    void async(Block block);
    // Runs the block on the queue and waits for it. Called from the queue's own
    // thread it would wait forever, so there it runs the block at once and
    // returns false; true otherwise.
    bool sync(const Block &block);
    // Queues the block after the given delay.
    void after(int milliseconds, Block block);
    // True on the queue's own thread.
    bool isCurrent() const;

    // The main thread's queue (needs a QCoreApplication).
    static void mainAsync(Block block);
    static void mainAfter(int milliseconds, Block block);
    // Blocks run on the shared pool, several at once.
    static void globalAsync(Block block);
    static void globalAfter(int milliseconds, Block block);

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Block> m_blocks;
    bool m_stopping = false;
    // Keeps delayed blocks from reaching a queue that is gone.
    std::shared_ptr<DispatchQueue *> m_self;
    std::thread m_thread;
};

#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

// Serial queues run one block at a time, in order, on a thread of their own.
// The main queue is the Qt event loop; the global queue is the shared thread
// pool. Blocks must not throw.
class DispatchQueue {
public:
    using Block = std::function<void()>;

    // Whether the owner waits for the queue's thread when the queue goes.
    enum class Ending {
        Waited,
        // The blocks already queued still run, then the thread ends on its
        // own: for an owner that must not wait for a long block (the
        // window's thread). Its blocks hold what they use themselves.
        OnItsOwn,
        // Never destroyed: the queue lasts as long as the process, and the
        // end of the program finishes it (finishLastingQueues) before the
        // process's statics, which its blocks use, are torn down.
        WithTheProcess,
    };

    explicit DispatchQueue(const QString &label, Ending ending = Ending::Waited);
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

    // Waits, at most `limit`, for the threads of the queues gone that end on
    // their own; true when none is left. For the end of the program.
    static bool waitForQueuesGone(std::chrono::milliseconds limit);
    // Runs, at most `limit`, what the lasting queues (WithTheProcess) hold,
    // and has them take no more blocks (a later sync runs nothing and
    // returns false); true when all of it ran. For the end of the program.
    static bool finishLastingQueues(std::chrono::milliseconds limit);

private:
    // What the thread uses: its own, since it may outlive the queue.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Block> blocks;
        bool stopping = false;
        bool onItsOwn = false;
        bool closed = false;               // a lasting queue at the end of the program
        std::shared_future<void> finished; // its last block has run
    };
    static void run(const std::shared_ptr<State> &state);

    QString m_label;
    Ending m_ending;
    std::shared_ptr<State> m_state;
    // Keeps delayed blocks from reaching a queue that is gone.
    std::shared_ptr<DispatchQueue *> m_self;
    std::thread m_thread;
    std::thread::id m_threadId;
};

/*
 * Serial queues, each with one std::thread that runs blocks from a shared State in FIFO order. The
 * State is held by shared_ptr so that a detached thread can outlive its DispatchQueue. Queues that
 * end with the process are registered in g_lasting, so finishLastingQueues can close them and wait
 * for their queued blocks. Queues that end on their own are counted in g_gone for
 * waitForQueuesGone. m_self is nulled by the destructor so that pending after() timers skip a
 * destroyed queue.
 */
#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <future>
#include <vector>

namespace {

// The threads of queues gone that end on their own.
std::mutex g_goneMutex;
// g_gone counts detached queue threads still draining; each decrements it when its loop returns.
std::condition_variable g_goneEnded;
int g_gone = 0;

// The states of the queues that last as long as the process.
std::mutex g_lastingMutex;
std::vector<std::shared_ptr<void>> g_lasting;

} // namespace

// The thread lambda captures only the state, never this, so it cannot touch the object while it is
// half-built or after it is destroyed.
DispatchQueue::DispatchQueue(const QString &label, Ending ending)
    : m_label(label), m_ending(ending), m_state(std::make_shared<State>()),
      m_self(std::make_shared<DispatchQueue *>(this)), m_thread([state = m_state] { run(state); }),
      m_threadId(m_thread.get_id())
{
    if (m_ending == Ending::WithTheProcess) {
        std::lock_guard lasting(g_lastingMutex);
        g_lasting.push_back(m_state);
    }
}

DispatchQueue::~DispatchQueue()
{
    *m_self = nullptr;
    if (m_ending == Ending::WithTheProcess) {
        std::lock_guard lasting(g_lastingMutex);
        std::erase(g_lasting, std::static_pointer_cast<void>(m_state));
    }
    // A queue destroyed on its own thread cannot join itself, so it is detached and counted like
    // OnItsOwn.
    const bool onItsOwn = m_ending == Ending::OnItsOwn || isCurrent();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->onItsOwn = onItsOwn;
        if (onItsOwn) {
            // Incremented under the state mutex, before the thread can observe stopping, so the
            // thread's decrement never comes before this increment.
            std::lock_guard gone(g_goneMutex);
            ++g_gone;
        }
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        if (onItsOwn)
            m_thread.detach();
        else
            m_thread.join();
    }
}

void DispatchQueue::run(const std::shared_ptr<State> &state)
{
    for (;;) {
        Block block;
        {
            std::unique_lock lock(state->mutex);
            // Stopping does not discard work: the loop returns only once blocks is empty, so
            // everything queued before destruction still runs.
            state->wake.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
            if (state->blocks.empty()) {
                if (state->onItsOwn) {
                    std::lock_guard gone(g_goneMutex);
                    --g_gone;
                    g_goneEnded.notify_all();
                }
                return;
            }
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
        }
        // Runs outside the lock, so a block may call async on its own queue.
        block();
    }
}

bool DispatchQueue::waitForQueuesGone(std::chrono::milliseconds limit)
{
    std::unique_lock gone(g_goneMutex);
    return g_goneEnded.wait_for(gone, limit, [] { return g_gone == 0; });
}

bool DispatchQueue::finishLastingQueues(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<void>> queues;
    {
        std::lock_guard lasting(g_lastingMutex);
        queues = g_lasting;
    }
    std::vector<std::shared_future<void>> finished;
    for (const std::shared_ptr<void> &queue : queues) {
        auto state = std::static_pointer_cast<State>(queue);
        std::lock_guard lock(state->mutex);
        // Each queue is closed once; a second call reuses the stored future. The marker block goes
        // last, so readiness means every earlier block has run.
        if (!state->closed) {
            auto done = std::make_shared<std::promise<void>>();
            state->finished = done->get_future().share();
            state->blocks.push_back([done] { done->set_value(); });
            state->closed = true;
            state->wake.notify_one();
        }
        finished.push_back(state->finished);
    }
    bool all = true;
    // One deadline serves all queues, so the whole call waits at most limit. The wait comes before
    // && so every queue is still waited on after one fails.
    for (const std::shared_future<void> &queue : finished)
        all = queue.wait_until(deadline) == std::future_status::ready && all;
    return all;
}

void DispatchQueue::async(Block block)
{
    if (!block)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        // Once closed, new blocks are dropped silently.
        if (m_state->closed)
            return;
        m_state->blocks.push_back(std::move(block));
    }
    m_state->wake.notify_one();
}

bool DispatchQueue::sync(const Block &block)
{
    if (!block)
        return true;
    // On the queue's own thread, the block runs inline to avoid waiting on itself. The result is
    // true only when the block ran on the queue thread.
    if (isCurrent()) {
        block();
        return false;
    }
    std::promise<void> done;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return false;
        // Captures block and done by reference; they stay alive because this call waits until the
        // block has run.
        m_state->blocks.push_back([&] {
            block();
            done.set_value();
        });
    }
    m_state->wake.notify_one();
    done.get_future().wait();
    return true;
}

void DispatchQueue::after(int milliseconds, Block block)
{
    std::weak_ptr<DispatchQueue *> self = m_self;
    // The chain runs a main-thread timer, then the thread pool, then async onto this queue if it
    // still exists.
    globalAfter(milliseconds, [self, block = std::move(block)]() mutable {
        if (auto queue = self.lock(); queue && *queue)
            (*queue)->async(std::move(block));
    });
}

bool DispatchQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_threadId;
}

void DispatchQueue::mainAsync(Block block)
{
    if (auto *app = QCoreApplication::instance(); app && block)
        QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void DispatchQueue::mainAfter(int milliseconds, Block block)
{
    auto *app = QCoreApplication::instance();
    if (!app || !block)
        return;
    // The timer must be started from the main thread.
    mainAsync([milliseconds, block = std::move(block)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(block));
    });
}

void DispatchQueue::globalAsync(Block block)
{
    // Needs no event loop, unlike the main-thread helpers.
    if (block)
        QThreadPool::globalInstance()->start(std::move(block));
}

void DispatchQueue::globalAfter(int milliseconds, Block block)
{
    // The delay relies on the main event loop; without a QCoreApplication, mainAfter drops the
    // block.
    mainAfter(milliseconds, [block = std::move(block)]() mutable { globalAsync(std::move(block)); });
}

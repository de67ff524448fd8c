#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <future>

DispatchQueue::DispatchQueue(const QString &label)
    : m_label(label), m_self(std::make_shared<DispatchQueue *>(this)), m_thread([this] { run(); })
{}

DispatchQueue::~DispatchQueue()
{
    *m_self = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void DispatchQueue::run()
{
    for (;;) {
        Block block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        block();
    }
}

void DispatchQueue::async(Block block)
{
    if (!block)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_one();
}

bool DispatchQueue::sync(const Block &block)
{
    if (!block)
        return true;
    if (isCurrent()) {
        block();
        return false;
    }
    std::promise<void> done;
    async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
    return true;
}

void DispatchQueue::after(int milliseconds, Block block)
{
    std::weak_ptr<DispatchQueue *> self = m_self;
    globalAfter(milliseconds, [self, block = std::move(block)]() mutable {
        if (auto queue = self.lock(); queue && *queue)
            (*queue)->async(std::move(block));
    });
}

bool DispatchQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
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
    if (block)
        QThreadPool::globalInstance()->start(std::move(block));
}

void DispatchQueue::globalAfter(int milliseconds, Block block)
{
    mainAfter(milliseconds, [block = std::move(block)]() mutable { globalAsync(std::move(block)); });
}

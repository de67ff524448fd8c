#pragma once

#include "DispatchQueue.h"
#include "Logging.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

// Hears from the tunnel client, on the delegate queue given at its making.
class VeskClientDelegate {
public:
    virtual ~VeskClientDelegate() = default;
    // The tunnel has stopped.
    virtual void onSSLDisconnectWithError(int code) { Q_UNUSED(code); }
};

// The secure tunnel to the nodes' secure-access gateways, forwarding local
// 127.0.0.1 ports to the addresses the gateway grants. The delegate is held
// weakly: a report for a delegate that is gone is dropped.
class VeskClient {
public:
    // Runs one block on the queue the delegate is called on.
    using DelegateQueue = std::function<void(std::function<void()>)>;
    using Factory =
        std::function<std::unique_ptr<VeskClient>(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue queue)>;

    VeskClient(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue delegateQueue)
        : m_delegate(std::move(delegate)), m_delegateQueue(std::move(delegateQueue))
    {}
    virtual ~VeskClient() = default;
    VeskClient(const VeskClient &) = delete;
    VeskClient &operator=(const VeskClient &) = delete;

    // Gateway address and port texts: one value, or two joined by ";". True
    // when the tunnel was started, or already runs.
    virtual bool connectToVeskServerWithHost(const QString &host, const QString &port) = 0;
    // True while the tunnel runs.
    virtual bool bSSLConnect() const = 0;
    // The local port that forwards to the granted address and port; -1 when
    // there is none.
    virtual int queryLocalPortFromAddress(const QString &address, const QString &port) const = 0;
    // Stops the tunnel and frees its state.
    virtual void disconnectFromVeskServer() = 0;

    // The shared pool, where the tunnel's reports go by default.
    static DelegateQueue globalQueue()
    {
        return [](std::function<void()> block) { DispatchQueue::globalAsync(std::move(block)); };
    }

    // The client the program uses; the default factory gives one that never
    // runs (no tunnel on this system yet).
    static std::unique_ptr<VeskClient> create(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue queue);
    // An empty factory restores the default. Main thread.
    static void setFactory(Factory factory) { factory_() = std::move(factory); }

protected:
    // Tells the delegate, on its queue, that the tunnel stopped.
    void reportDisconnect(int code) const
    {
        if (!m_delegateQueue)
            return;
        m_delegateQueue([delegate = m_delegate, code] {
            if (const std::shared_ptr<VeskClientDelegate> strong = delegate.lock())
                strong->onSSLDisconnectWithError(code);
        });
    }

private:
    static Factory &factory_()
    {
        static Factory factory;
        return factory;
    }

    std::weak_ptr<VeskClientDelegate> m_delegate;
    DelegateQueue m_delegateQueue;
};

// What runs where no tunnel is available: never starts, grants no port.
class UnavailableVeskClient : public VeskClient {
public:
    using VeskClient::VeskClient;

    bool connectToVeskServerWithHost(const QString &, const QString &) override
    {
        KZLOG_WARN("{}", "the secure tunnel is not available on this system");
        return false;
    }
    bool bSSLConnect() const override { return false; }
    int queryLocalPortFromAddress(const QString &, const QString &) const override { return -1; }
    void disconnectFromVeskServer() override {}
};

inline std::unique_ptr<VeskClient> VeskClient::create(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue queue)
{
    if (const Factory &factory = factory_())
        return factory(std::move(delegate), std::move(queue));
    return std::make_unique<UnavailableVeskClient>(std::move(delegate), std::move(queue));
}

#pragma once

#include "DispatchQueue.h"
#include "Logging.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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
//
// Other local users of the machine can reach the forwarded ports too: they
// listen on 127.0.0.1 without any check of who connects.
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

    // A dotted IPv4 text as it stands, else the host's first IPv4 address;
    // none when it cannot be resolved. Any thread (may block on the resolver).
    static std::optional<QString> IPOrDomainNameWithHostAddress(const QString &address);
    // The URL with its host and port replaced by 127.0.0.1 and the local
    // port granted for them (80 when it names none); query and fragment are
    // kept. Unchanged when nothing is granted for it.
    QString urlAnalysedByVESKWithUrlString(const QString &url) const;
    // Connects the socket through the tunnel to a granted host and port.
    bool connectSocket(int socket, const QString &host, const QString &port) const;
    // Connects the socket to 127.0.0.1 on the port.
    static bool connectSocket(int socket, int localPort);
    // Re-passwords a PKCS #12 file (an empty old password means the
    // configured one); the new one must be six digits. 1, or -100.
    static int changePKCS12File(const QString &path, const QString &oldPassword, const QString &newPassword);
    // The text of a tunnel end code.
    static QString veskErrorMessageWithErrorCode(int code);

    // The shared pool, where the tunnel's reports go by default.
    static DelegateQueue globalQueue()
    {
        return [](std::function<void()> block) { DispatchQueue::globalAsync(std::move(block)); };
    }

    // The client the program uses; the default factory gives the tunnel's
    // own client (VeskTunnelClient).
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

// The tunnel core behind the interface. The start and the event loop run on
// a thread of the client's own, so a connect never blocks its caller; the
// end code reaches the delegate on its queue. Clients run side by side, each
// with its own tunnel, its own ports and its own end.
class VeskTunnelClient : public VeskClient {
public:
    using VeskClient::VeskClient;
    // Stops the tunnel and waits for its thread.
    ~VeskTunnelClient() override;

    // True when the tunnel was started now or runs already; whether the
    // gateways answer is known later (a failure ends it with 5001).
    bool connectToVeskServerWithHost(const QString &host, const QString &port) override;
    bool bSSLConnect() const override { return m_running.load(); }
    int queryLocalPortFromAddress(const QString &address, const QString &port) const override;
    // Any thread; the tunnel's thread does the work and reports 10000.
    void disconnectFromVeskServer() override;

private:
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#pragma once

// A tunnel client that connects as its script says and records what it was
// asked, for the tunnel supervisor's tests.

#include "VeskClient.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// What the scripted tunnel was asked and what it grants.
struct TunnelScript {
    bool starts = true;
    QHash<QString, int> ports; // "address:port" to the local port
    QList<QPair<QString, QString>> connects;
    int lookups = 0;
    int disconnects = 0;
    bool running = false; // the last start's answer; cleared: no client runs
};

class ScriptedVeskClient : public VeskClient {
public:
    ScriptedVeskClient(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue queue,
                       std::shared_ptr<TunnelScript> script)
        : VeskClient(std::move(delegate), std::move(queue)), m_script(std::move(script))
    {}
    bool connectToVeskServerWithHost(const QString &host, const QString &port) override
    {
        m_script->connects.append({host, port});
        m_running = m_script->starts;
        m_script->running = m_script->starts;
        return m_script->starts;
    }
    // Clearing the script's flag stops every client; a client's own stop
    // or drop stops only it.
    bool bSSLConnect() const override { return m_running && m_script->running; }
    int queryLocalPortFromAddress(const QString &address, const QString &port) const override
    {
        ++m_script->lookups;
        return m_script->ports.value(address + QLatin1Char(':') + port, -1);
    }
    void disconnectFromVeskServer() override
    {
        ++m_script->disconnects;
        m_running = false;
    }
    void drop(int code)
    {
        m_running = false;
        reportDisconnect(code);
    }

private:
    std::shared_ptr<TunnelScript> m_script;
    bool m_running = false;
};

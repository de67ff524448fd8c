#pragma once

// A stand-in for the system's name resolver behind HostLookup: each name
// answers as scripted (addresses, a failure code, nothing), and a held name
// keeps its lookups waiting until the test lets them go. Installed for the
// scope of the object; held lookups are let go at its end.

#include "HostLookup.h"
#include "ScopedOverride.h"

#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestKit {

class ScriptedResolver {
public:
    ScriptedResolver() : m_state(std::make_shared<State>())
    {
        m_installed = replaceUntilDefault(
            &HostLookup::setResolver,
            HostLookup::Resolver(
                [state = m_state](const std::string &host, const std::string &, int, int,
                                  std::vector<HostLookup::Address> &out) { return state->lookUp(host, out); }));
    }
    ~ScriptedResolver()
    {
        m_installed.restore();
        release();
    }
    ScriptedResolver(const ScriptedResolver &) = delete;
    ScriptedResolver &operator=(const ScriptedResolver &) = delete;

    // The host answers these dotted IPv4 addresses; with a port, each
    // address carries it whatever the service asked.
    void answer(const std::string &host, const std::vector<std::string> &dotted, std::uint16_t port = 0)
    {
        std::vector<HostLookup::Address> addresses;
        for (const std::string &text : dotted)
            addresses.push_back(HostLookup::ipv4(text, port));
        answerAddresses(host, std::move(addresses));
    }
    // The host answers these addresses, each with its own port.
    void answerAddresses(const std::string &host, std::vector<HostLookup::Address> addresses)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->replies[host] = {std::move(addresses), 0};
    }
    // The host fails with a resolver code (EAI_NONAME when not scripted).
    void fail(const std::string &host, int status = EAI_NONAME)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->replies[host] = {{}, status};
    }
    // Lookups of the host wait until release(); then they answer as scripted.
    void hold(const std::string &host)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->held[host] = true;
        m_state->answerFrom.erase(host);
    }
    // Lookups of the host that come from now on answer at once; those held
    // stay held until release().
    void mend(const std::string &host)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->answerFrom[host] = m_state->calls[host] + 1;
    }
    void release()
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->held.clear();
        m_state->changed.notify_all();
    }
    // Lookups of the host that reached the resolver so far.
    int calls(const std::string &host) const
    {
        const std::lock_guard lock(m_state->mutex);
        const auto found = m_state->calls.find(host);
        return found == m_state->calls.end() ? 0 : found->second;
    }
    bool waitForCalls(const std::string &host, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return m_state->calls[host] >= count; });
    }
    // Until no lookup is inside the resolver.
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return m_state->inside == 0; });
    }

private:
    struct Reply {
        std::vector<HostLookup::Address> addresses;
        int status = EAI_NONAME;
    };
    // Shared with lookup threads, which may outlive the object.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, Reply> replies;
        std::map<std::string, bool> held;
        std::map<std::string, int> calls;
        std::map<std::string, int> answerFrom; // calls numbered from here on are not held
        int inside = 0;

        int lookUp(const std::string &host, std::vector<HostLookup::Address> &out)
        {
            std::unique_lock lock(mutex);
            const int number = ++calls[host];
            ++inside;
            changed.notify_all();
            changed.wait(lock, [&] {
                const auto from = answerFrom.find(host);
                return !held[host] || (from != answerFrom.end() && number >= from->second);
            });
            const Reply reply = replies.count(host) ? replies[host] : Reply{};
            out = reply.addresses;
            --inside;
            changed.notify_all();
            return reply.status;
        }
    };

    std::shared_ptr<State> m_state;
    ScopedOverride m_installed;
};

} // namespace TestKit

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

class QObject;

// Name lookups that a quit never waits on. The resolver call runs on a
// detached thread of its own that holds only copies of the question and a
// shared answer; a caller that stops waiting (its deadline, a cancel) leaves
// it behind, and the process may end while it still runs. Lookups of the
// same question while one runs share its thread and its answer, so callers
// that give up and ask again do not pile threads up; one that has outlasted
// an asker's time-out is left to its waiters, and the next asker starts anew. Dotted and bracketless
// numeric addresses are answered at once, without a thread.
namespace HostLookup {

struct Address {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

enum class Outcome { Answered, Failed, TimedOut, Cancelled };

struct Answer {
    Outcome outcome = Outcome::Failed;
    // The resolver's code when it failed (getaddrinfo's EAI_*).
    int status = 0;
    std::vector<Address> addresses;
    // Why there is no address, for a log line.
    std::string reason() const;
};

// Looks the host up (family AF_UNSPEC, AF_INET or AF_INET6; socktype e.g.
// SOCK_STREAM) and waits for the answer until the deadline or until cancelFd
// (-1 for none) turns readable. Any thread.
Answer resolve(const std::string &host, const std::string &service, int family, int socktype,
               std::chrono::steady_clock::time_point deadline, int cancelFd = -1);

// A lookup whose answer is still to come; cancel() drops it.
class Pending;
using PendingLookup = std::shared_ptr<Pending>;

// Looks the host up without blocking the caller: done runs later on the
// receiver's thread with the answer (TimedOut after the timeout), once, and
// never once the receiver is gone or the lookup was cancelled. A lookup that
// timed out leaves its resolver call to those already waiting on it: the
// next question asks the resolver again (a few threads per question at most).
PendingLookup lookUp(QObject *receiver, const std::string &host, int family, std::chrono::milliseconds timeout,
                     std::function<void(const Answer &)> done);
// Any thread; harmless for none or a lookup that has answered.
void cancel(const PendingLookup &lookup);

// The dotted text of an IPv4 address.
std::string dottedIPv4(const Address &address);
// An IPv4 address (dotted text) and port, as a resolver answers it.
Address ipv4(const std::string &dotted, std::uint16_t port = 0);

// What answers in place of the system's resolver (tests): like getaddrinfo,
// 0 with the addresses, or an EAI_* code. Runs on the lookup's thread.
using Resolver = std::function<int(const std::string &host, const std::string &service, int family, int socktype,
                                   std::vector<Address> &addresses)>;
// An empty resolver restores the system's. Lookups already running keep theirs.
void setResolver(Resolver resolver);
// Lookup threads now running.
int threadsRunning();

} // namespace HostLookup

#include "HostLookup.h"

#include <QObject>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace HostLookup {

class Pending {
public:
    std::mutex mutex;
    QObject *receiver = nullptr;
    // Cleared by a cancel, the receiver's end and the first answer.
    bool open = true;
    std::function<void(const Answer &)> done;
    // The watch on the receiver's end; dropped once the lookup is over, so
    // that a long-lived receiver does not gather them.
    QMetaObject::Connection watch;
};

namespace {

// One running lookup, shared by everyone who asks its question meanwhile;
// the last of its thread and its waiters frees it.
struct Flight {
    std::string key;
    std::mutex mutex;
    bool finished = false;
    int status = 0;
    std::vector<Address> addresses;
    // Readable once finished: what blocking waiters poll.
    int wake[2] = {-1, -1};
    std::vector<std::weak_ptr<Pending>> waiters;

    ~Flight()
    {
        for (const int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
    Answer answer()
    {
        Answer result;
        result.status = status;
        result.outcome = status == 0 ? Outcome::Answered : Outcome::Failed;
        result.addresses = addresses;
        return result;
    }
};

std::mutex g_mutex;
std::map<std::string, std::shared_ptr<Flight>> g_flights; // running only
// The newest running lookup of a question that an asker waited on for its
// whole time-out: left to its waiters, joined by no one new (unless the
// question has too many threads already).
std::map<std::string, std::shared_ptr<Flight>> g_abandoned;
// Threads per question, the abandoned included.
std::map<std::string, int> g_running;
// A question stuck in this many threads joins the newest of them rather
// than starting one more.
constexpr int kThreadsPerQuestion = 4;
Resolver g_resolver;
std::atomic<int> g_threads{0};

int systemLookup(const std::string &host, const std::string &service, int family, int socktype,
                 std::vector<Address> &addresses)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found);
    for (const addrinfo *a = status == 0 ? found : nullptr; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        address.family = a->ai_family;
        address.socktype = a->ai_socktype;
        address.protocol = a->ai_protocol;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    if (found)
        ::freeaddrinfo(found);
    return status;
}

// A numeric address needs no resolver and cannot block. Parsed here, not by
// getaddrinfo, which a stand-in resolver may hold like any other lookup.
bool numeric(const std::string &host, const std::string &service, int family, int socktype, Answer &answer)
{
    unsigned long port = 0;
    if (!service.empty()) {
        if (service.size() > 5 || service.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoul(service);
        if (port > 65535)
            return false;
    }
    Address address;
    address.socktype = socktype != 0 ? socktype : SOCK_STREAM;
    address.protocol = address.socktype == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    in_addr v4{};
    in6_addr v6{};
    if ((family == AF_UNSPEC || family == AF_INET) && ::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const int type = address.socktype;
        const int protocol = address.protocol;
        address = ipv4(host, static_cast<std::uint16_t>(port));
        address.socktype = type;
        address.protocol = protocol;
    } else if ((family == AF_UNSPEC || family == AF_INET6) && ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        auto *at = reinterpret_cast<sockaddr_in6 *>(&address.address);
        at->sin6_family = AF_INET6;
        at->sin6_port = htons(static_cast<std::uint16_t>(port));
        at->sin6_addr = v6;
        address.family = AF_INET6;
        address.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    answer.outcome = Outcome::Answered;
    answer.addresses = {address};
    return true;
}

// Ends a waiter: what it holds goes now, not with the lookup.
void finish(Pending &pending)
{
    QMetaObject::Connection watch;
    {
        const std::lock_guard lock(pending.mutex);
        pending.open = false;
        pending.done = nullptr;
        watch = pending.watch;
    }
    QObject::disconnect(watch);
}

// Hands the answer to a waiter's receiver, unless it is gone or cancelled.
void deliver(const std::shared_ptr<Pending> &pending, const Answer &answer)
{
    {
        const std::lock_guard lock(pending->mutex);
        if (!pending->open)
            return;
        QMetaObject::invokeMethod(
            pending->receiver, [answer, done = std::move(pending->done)] { done(answer); }, Qt::QueuedConnection);
    }
    finish(*pending);
}

void runLookup(const std::shared_ptr<Flight> &flight, const std::string &host, const std::string &service, int family,
               int socktype, const Resolver &resolver)
{
    std::vector<Address> addresses;
    const int status = resolver ? resolver(host, service, family, socktype, addresses)
                                : systemLookup(host, service, family, socktype, addresses);
    {
        // Whoever asks from now on starts a lookup of their own.
        const std::lock_guard lock(g_mutex);
        const auto found = g_flights.find(flight->key);
        if (found != g_flights.end() && found->second == flight)
            g_flights.erase(found);
        if (const auto stale = g_abandoned.find(flight->key); stale != g_abandoned.end() && stale->second == flight)
            g_abandoned.erase(stale);
        if (--g_running[flight->key] <= 0)
            g_running.erase(flight->key);
    }
    std::vector<std::weak_ptr<Pending>> waiters;
    Answer answer;
    {
        const std::lock_guard lock(flight->mutex);
        flight->finished = true;
        flight->status = status;
        flight->addresses = std::move(addresses);
        waiters.swap(flight->waiters);
        answer = flight->answer();
        const char byte = 1;
        (void)!::write(flight->wake[1], &byte, 1);
    }
    for (const std::weak_ptr<Pending> &waiter : waiters)
        if (const std::shared_ptr<Pending> pending = waiter.lock())
            deliver(pending, answer);
    --g_threads;
}

// A waiter gave up on the lookup after its whole time-out: a resolver call
// that hangs is not joined for ever, and the next question asks again.
void abandon(const std::shared_ptr<Flight> &flight)
{
    const std::lock_guard lock(g_mutex);
    const auto found = g_flights.find(flight->key);
    if (found == g_flights.end() || found->second != flight)
        return;
    g_flights.erase(found);
    g_abandoned[flight->key] = flight;
}

// The running lookup of this question, or a new one; none when no thread
// could be had.
std::shared_ptr<Flight> join(const std::string &host, const std::string &service, int family, int socktype)
{
    const std::string key = host + '\n' + service + '\n' + std::to_string(family) + '\n' + std::to_string(socktype);
    const std::lock_guard lock(g_mutex);
    if (const auto found = g_flights.find(key); found != g_flights.end())
        return found->second;
    if (const auto stale = g_abandoned.find(key); stale != g_abandoned.end() && g_running[key] >= kThreadsPerQuestion)
        return stale->second;
    auto flight = std::make_shared<Flight>();
    flight->key = key;
    if (::pipe2(flight->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    ++g_threads;
    try {
        // Copies only: the thread may outlive its caller and the app.
        std::thread(runLookup, flight, host, service, family, socktype, g_resolver).detach();
    } catch (const std::system_error &) {
        --g_threads;
        return nullptr;
    }
    ++g_running[key];
    g_flights.emplace(key, flight);
    return flight;
}

} // namespace

std::string Answer::reason() const
{
    switch (outcome) {
    case Outcome::Answered:
        return addresses.empty() ? "no address" : "";
    case Outcome::TimedOut:
        return "the lookup timed out";
    case Outcome::Cancelled:
        return "the lookup was cancelled";
    case Outcome::Failed:
        break;
    }
    return status == 0 ? "the lookup could not start" : ::gai_strerror(status);
}

Answer resolve(const std::string &host, const std::string &service, int family, int socktype,
               std::chrono::steady_clock::time_point deadline, int cancelFd)
{
    Answer answer;
    if (numeric(host, service, family, socktype, answer))
        return answer;
    const std::shared_ptr<Flight> flight = join(host, service, family, socktype);
    if (!flight)
        return answer;
    for (;;) {
        {
            const std::lock_guard lock(flight->mutex);
            if (flight->finished)
                return flight->answer();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            answer.outcome = Outcome::TimedOut;
            return answer;
        }
        pollfd waits[2] = {{flight->wake[0], POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready =
            ::poll(waits, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR)
            return answer;
        if (ready > 0 && cancelFd >= 0 && (waits[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            answer.outcome = Outcome::Cancelled;
            return answer;
        }
    }
}

PendingLookup lookUp(QObject *receiver, const std::string &host, int family, std::chrono::milliseconds timeout,
                     std::function<void(const Answer &)> done)
{
    auto pending = std::make_shared<Pending>();
    pending->receiver = receiver;
    pending->done = std::move(done);
    // Closed when the receiver goes, so that a late answer posts nothing.
    pending->watch = QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr<Pending>(pending)] {
        if (const auto p = weak.lock()) {
            const std::lock_guard lock(p->mutex);
            p->open = false;
        }
    });
    Answer answer;
    if (numeric(host, {}, family, SOCK_STREAM, answer)) {
        deliver(pending, answer);
        return pending;
    }
    const std::shared_ptr<Flight> flight = join(host, {}, family, SOCK_STREAM);
    QTimer::singleShot(timeout, receiver, [pending, weak = std::weak_ptr<Flight>(flight)] {
        Answer late;
        late.outcome = Outcome::TimedOut;
        deliver(pending, late);
        if (const std::shared_ptr<Flight> flight = weak.lock())
            abandon(flight);
    });
    if (!flight) {
        deliver(pending, answer);
        return pending;
    }
    const std::lock_guard lock(flight->mutex);
    if (flight->finished)
        deliver(pending, flight->answer());
    else
        flight->waiters.push_back(pending);
    return pending;
}

void cancel(const PendingLookup &lookup)
{
    if (lookup)
        finish(*lookup);
}

std::string dottedIPv4(const Address &address)
{
    if (address.family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address.address);
    return ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) ? text : std::string();
}

Address ipv4(const std::string &dotted, std::uint16_t port)
{
    Address address;
    address.family = AF_INET;
    address.socktype = SOCK_STREAM;
    address.protocol = IPPROTO_TCP;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, dotted.c_str(), &v4->sin_addr);
    address.length = sizeof(sockaddr_in);
    return address;
}

void setResolver(Resolver resolver)
{
    const std::lock_guard lock(g_mutex);
    g_resolver = std::move(resolver);
}

int threadsRunning()
{
    return g_threads.load();
}

} // namespace HostLookup

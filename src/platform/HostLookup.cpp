#include "HostLookup.h"

#include <QObject>
#include <QPointer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace HostLookup {

namespace {

// What the lookup thread and its caller share; the last of them frees it.
struct LookupState {
    std::mutex mutex;
    bool finished = false;
    int status = 0;
    std::vector<Address> addresses;
    int wake[2] = {-1, -1};

    ~LookupState()
    {
        for (const int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
};

void runLookup(const std::shared_ptr<LookupState> &shared, const std::string &host, const std::string &service,
               int family, int socktype)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found);
    std::vector<Address> addresses;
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
    const std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->status = status;
    shared->addresses = std::move(addresses);
    const char byte = 1;
    (void)!::write(shared->wake[1], &byte, 1);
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
    auto shared = std::make_shared<LookupState>();
    if (::pipe2(shared->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return answer;
    try {
        // Copies only: the thread may outlive its caller and the app.
        std::thread(runLookup, shared, host, service, family, socktype).detach();
    } catch (const std::system_error &) {
        return answer;
    }
    for (;;) {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->finished) {
                answer.status = shared->status;
                answer.outcome = shared->status == 0 ? Outcome::Answered : Outcome::Failed;
                answer.addresses = std::move(shared->addresses);
                return answer;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            answer.outcome = Outcome::TimedOut;
            return answer;
        }
        pollfd waits[2] = {{shared->wake[0], POLLIN, 0}, {cancelFd, POLLIN, 0}};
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

void lookUp(QObject *receiver, const std::string &host, int family, std::chrono::milliseconds timeout,
            std::function<void(const Answer &)> done)
{
    // Closed when the receiver goes, so that a late answer posts nothing.
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    auto gate = std::make_shared<Gate>();
    QObject::connect(receiver, &QObject::destroyed, [gate] {
        const std::lock_guard lock(gate->mutex);
        gate->open = false;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto callback = std::make_shared<const std::function<void(const Answer &)>>(std::move(done));
    auto wait = [gate, receiver, host, family, deadline, callback] {
        Answer answer = resolve(host, {}, family, SOCK_STREAM, deadline);
        const std::lock_guard lock(gate->mutex);
        if (gate->open)
            QMetaObject::invokeMethod(
                receiver, [answer = std::move(answer), callback] { (*callback)(answer); }, Qt::QueuedConnection);
    };
    try {
        std::thread(std::move(wait)).detach();
    } catch (const std::system_error &) {
        QMetaObject::invokeMethod(
            receiver, [callback] { (*callback)(Answer()); }, Qt::QueuedConnection);
    }
}

std::string dottedIPv4(const Address &address)
{
    if (address.family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address.address);
    return ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) ? text : std::string();
}

} // namespace HostLookup

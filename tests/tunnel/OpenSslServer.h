#pragma once

// OpenSSL's command-line server as a TLS peer on loopback: started once, its
// output drained by a thread (so it never blocks on a full pipe) and kept for
// inspection; ready when it prints "ACCEPT". Used by tests and benchmarks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace TunnelTest {

// A loopback port that was free a moment ago.
inline std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs a program with arguments in a folder; stdin is a pipe we keep,
// stdout and stderr are drained into output().
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { stop(); }

    bool start(const std::vector<std::string> &arguments, const std::string &folder)
    {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int r = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        m_stdin = in[1];
        if (r != 0) {
            ::close(out[0]);
            m_pid = -1;
            return false;
        }
        m_drain = std::thread([this, fd = out[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, static_cast<std::size_t>(n));
                m_changed.notify_all();
            }
            ::close(fd);
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
        return true;
    }

    // Waits until the output holds text (from offset on), the program ends,
    // or the time runs out.
    bool waitForOutput(const std::string &text, std::size_t from = 0, int timeoutMs = 10000)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return m_output.find(text, from) != std::string::npos || m_ended;
        }) && m_output.find(text, from) != std::string::npos;
    }

    std::string output()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

    void writeInput(const std::string &text)
    {
        if (m_stdin >= 0)
            (void)!::write(m_stdin, text.data(), text.size());
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_stdin >= 0) {
            ::close(m_stdin);
            m_stdin = -1;
        }
        if (m_drain.joinable())
            m_drain.join();
    }

    // Waits for the program to end by itself; its exit status or -1.
    int wait()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        if (m_drain.joinable())
            m_drain.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::thread m_drain;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_ended = false;
};

// `openssl s_server -tls1` on a free loopback port with extra arguments.
class OpenSslServer {
public:
    bool start(const std::string &folder, const std::vector<std::string> &extra)
    {
        port = freeLoopbackPort();
        std::vector<std::string> arguments{"openssl", "s_server", "-accept",        "127.0.0.1:" + std::to_string(port),
                                           "-tls1",   "-cipher",  "ALL:@SECLEVEL=0"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return process.start(arguments, folder) && process.waitForOutput("ACCEPT");
    }
    std::uint16_t port = 0;
    ChildProcess process;
};

} // namespace TunnelTest

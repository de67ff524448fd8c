#pragma once

// Shared set-up of the tunnel core's tests: one test gateway per program, a
// fresh documents folder per test, and every log line of the core kept.

#include "LoopbackPeers.h"
#include "TestGateway.h"
#include "vpncore.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TunnelTest {

class TunnelFixture : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_gateway = new TestGateway;
        ASSERT_TRUE(s_gateway->start()) << s_gateway->process.output();
        vpn_log_set_sink([](const std::string &line) {
            std::lock_guard lock(s_linesMutex);
            s_lines.push_back(line);
            s_linesChanged.notify_all();
        });
    }
    static void TearDownTestSuite()
    {
        vpn_log_set_sink({});
        vpn_set_environment(nullptr);
        delete s_gateway;
        s_gateway = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_documents.isValid());
        environment.documents = m_documents.path().toStdString();
        environment.caFile = s_gateway->caFile();
        environment.certificatePassword = "480372";
        environment.terminalPassword = "480372";
        environment.pluginStartsBeforeBackoff = 1000;
        // Ports of their own: the app may run its tunnel beside the tests.
        environment.firstLocalPort = freeLoopbackPorts(kLocalPorts);
        ASSERT_NE(environment.firstLocalPort, 0) << "no " << kLocalPorts << " free loopback ports in a row";
        vpn_set_environment(&environment);
        g_vpn_verb.store(4);
        gateway().setScript("{}");
        std::lock_guard lock(s_linesMutex);
        s_lines.clear();
    }
    void TearDown() override { vpn_set_environment(nullptr); }

    // Local ports the tests' tunnels may take, from firstPort() up.
    static constexpr int kLocalPorts = 16;
    int firstPort() const { return environment.firstLocalPort; }
    static TestGateway &gateway() { return *s_gateway; }
    std::string p12Path() const { return environment.documents + "/client.p12"; }
    std::string gatewayPort() const { return std::to_string(s_gateway->port); }

    // Starts towards the gateway(s) and runs the loop to its end on this
    // thread; the loop's code. started gets the start's answer.
    int runTunnel(const std::string &hosts, const std::string &ports, int *started = nullptr)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        const int result = VPNStart(pair[1], hosts, ports);
        if (started)
            *started = result;
        const int code = VPNLoop();
        ::close(pair[0]);
        return code;
    }
    int runTunnel(int *started = nullptr) { return runTunnel("127.0.0.1", gatewayPort(), started); }

    static std::vector<std::string> lines()
    {
        std::lock_guard lock(s_linesMutex);
        return s_lines;
    }
    static bool logged(const std::string &text)
    {
        for (const std::string &line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Waits until count lines holding the text are logged.
    static bool waitLogged(const std::string &text, int count = 1, int timeoutMs = 10000)
    {
        std::unique_lock lock(s_linesMutex);
        return s_linesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const std::string &line : s_lines)
                if (line.find(text) != std::string::npos)
                    ++seen;
            return seen >= count;
        });
    }

    // A tunnel started and looped on a thread of its own.
    struct RunningTunnel {
        std::thread thread;
        std::atomic<int> code{0};
        int control = -1;
        void start(const std::string &hosts, const std::string &ports)
        {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            control = pair[0];
            thread = std::thread([this, fd = pair[1], hosts, ports] {
                VPNStart(fd, hosts, ports);
                code = VPNLoop();
            });
        }
        int wait()
        {
            if (thread.joinable())
                thread.join();
            if (control >= 0)
                ::close(control);
            control = -1;
            return code;
        }
        int stop()
        {
            VPNDisconnect();
            return wait();
        }
        ~RunningTunnel()
        {
            if (thread.joinable())
                stop();
        }
    };

    VpnEnvironment environment;

private:
    QTemporaryDir m_documents;
    static inline TestGateway *s_gateway = nullptr;
    static inline std::mutex s_linesMutex;
    static inline std::vector<std::string> s_lines;
    static inline std::condition_variable s_linesChanged;
};

} // namespace TunnelTest

#pragma once

// Shared set-up of the tunnel core's tests: one test gateway per program, a
// fresh documents folder per test, and every log line of the core kept.

#include "TestGateway.h"
#include "vpncore.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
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
        vpn_set_environment(&environment);
        g_vpn_verb.store(4);
        gateway().setScript("{}");
        std::lock_guard lock(s_linesMutex);
        s_lines.clear();
    }
    void TearDown() override { vpn_set_environment(nullptr); }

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

    VpnEnvironment environment;

private:
    QTemporaryDir m_documents;
    static inline TestGateway *s_gateway = nullptr;
    static inline std::mutex s_linesMutex;
    static inline std::vector<std::string> s_lines;
};

} // namespace TunnelTest

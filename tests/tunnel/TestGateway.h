#pragma once

// The test gateway program on a free loopback port, started once per test
// program; tests rewrite its script before each connection and wait on its
// JSON-lines output.

#include "OpenSslServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <regex>
#include <string>
#include <vector>

namespace TunnelTest {

class TestGateway {
public:
    // extra: more arguments, such as {"--suites", "ECC-SM1-SM3"}; folder:
    // the data folder, when not one of its own.
    bool start(const std::vector<std::string> &extra = {}, const std::string &folder = {})
    {
        if (!m_dir.isValid())
            return false;
        data = folder.empty() ? m_dir.path().toStdString() + "/gateway" : folder;
        script = m_dir.path().toStdString() + "/script.json";
        setScript("{}");
        std::vector<std::string> arguments{TESTGATEWAY_PATH, "--port", "0", "--data", data, "--script", script};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (!process.start(arguments, "/"))
            return false;
        // It makes its authorities' keys first, which on a busy processor takes a while.
        if (!process.waitForOutput("listening on 127.0.0.1:", 0, 60000))
            return false;
        std::smatch match;
        const std::string out = process.output();
        if (!std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+)")))
            return false;
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
        return true;
    }
    void setScript(const std::string &json)
    {
        QFile file(QString::fromStdString(script));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::fromStdString(json));
    }
    std::string caFile() const { return data + "/ca.crt"; }
    // Marks where the output stands, to wait for what comes after.
    std::size_t mark() { return process.output().size(); }
    bool waitFor(const std::string &text, std::size_t from, int timeoutMs = 10000)
    {
        return process.waitForOutput(text, from, timeoutMs);
    }
    std::string since(std::size_t from) { return process.output().substr(from); }

    std::uint16_t port = 0;
    std::string data;
    std::string script;
    ChildProcess process;

private:
    QTemporaryDir m_dir;
};

} // namespace TunnelTest

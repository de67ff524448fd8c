#pragma once

#include <QObject>
#include <QString>

// The push client. Until the push stream is built it only records what it
// was asked to do, so the start-up and the node change can already drive it.
// Main thread.
class KZXMPPManager : public QObject {
    Q_OBJECT
public:
    static KZXMPPManager *shareInstance();

    // Builds the stream and its modules; does not connect.
    void setupStream();
    // Points the stream at the current node's push server and connects.
    void setStreamHost();
    // Says "unavailable" and closes the stream.
    void disconnect();

    bool isStreamSetUp() const { return m_streamSetUp; }
    bool isConnecting() const { return m_connecting; }
    QString hostName() const { return m_hostName; }
    quint16 hostPort() const { return m_hostPort; }
    int setStreamHostCount() const { return m_setStreamHostCount; }
    int disconnectCount() const { return m_disconnectCount; }

private:
    KZXMPPManager() = default;

    bool m_streamSetUp = false;
    bool m_connecting = false;
    QString m_hostName;
    quint16 m_hostPort = 0;
    int m_setStreamHostCount = 0;
    int m_disconnectCount = 0;
};

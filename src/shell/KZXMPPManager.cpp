/*
 * Records push-stream requests without a network stream. setStreamHost copies the current node's
 * push host and port and counts its calls, and disconnect counts closes.
 */
#include "KZXMPPManager.h"

#include "GlobalData.h"
#include "Logging.h"

KZXMPPManager *KZXMPPManager::shareInstance()
{
    static KZXMPPManager *instance = new KZXMPPManager(); // never freed, like the stream it holds
    return instance;
}

void KZXMPPManager::setupStream()
{
    m_streamSetUp = true;
    KZLOG_INFO("{}", "push stream set up");
}

void KZXMPPManager::setStreamHost()
{
    const KZNodeDirectoryModel &node = GlobalData::shareInstance().currentNode;
    m_hostName = node.pushServerUrl;
    m_hostPort = quint16(node.serverHostPort);
    ++m_setStreamHostCount;
    // Only the first call after a disconnect logs; later calls still refresh the host and the
    // count.
    if (!m_connecting) {
        m_connecting = true;
        KZLOG_INFO("push stream to {}:{}", m_hostName, m_hostPort);
    }
}

void KZXMPPManager::disconnect()
{
    ++m_disconnectCount;
    // Clearing the flag lets the next setStreamHost log the connection again.
    m_connecting = false;
    KZLOG_INFO("{}", "push stream closed");
}

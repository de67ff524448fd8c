#pragma once

// What the tests that time the window's thread share: the longest gap it may
// have, a probe that sees every gap, and a page of a web app pushed and loaded.

#include "WebAppFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// No gap on the window's thread may be longer.
inline constexpr qint64 kLongestGapMs = 250;

// A timer every 10 ms on the window's thread: the longest time between two
// of its ticks is the longest the window could not answer. The time the
// thread stood ready while the kernel ran others on its processor is left
// out: on a crowded machine that wait is the machine's, and it grows with
// the load, not with our code. Work and waits of the thread's own count.
class GapProbe {
public:
    GapProbe()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_readyNs = readyNs();
        m_timer.start();
    }
    qint64 longestMs()
    {
        tick();
        return m_longest;
    }
    void reset()
    {
        tick();
        m_longest = 0;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 ready = readyNs();
        m_longest = std::max(m_longest, now - m_last - (ready - m_readyNs) / 1000000);
        m_last = now;
        m_readyNs = ready;
    }
    // How long the calling thread has waited on a run queue, in ns (its
    // schedstat's second field); the last value when the kernel does not
    // say, so that then the whole gap counts.
    qint64 readyNs() const
    {
        char text[96] = {};
        const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return m_readyNs;
        const ssize_t got = ::read(file, text, sizeof text - 1);
        ::close(file);
        long long running = 0;
        long long waiting = 0;
        return got > 0 && std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : m_readyNs;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_readyNs = 0;
    qint64 m_longest = 0;
};

class WindowGapTest : public WebAppTest {
protected:
    // The app's files written and its /index.html pushed in a container with
    // those plug-ins; null when the page did not load.
    HybridContainerPage *openAppPage(const QString &appId, const QList<QPair<QString, QByteArray>> &files,
                                     const QByteArray &plugins)
    {
        const QString folder = writeApp(appId, files);
        GlobalData::shareInstance().openAppId = appId;
        auto *container = new HybridContainerPage;
        container->setContainerConfig(ContainerConfig::fromData("<container>" + plugins + "</container>"));
        container->setAppFolder(folder);
        container->setHomerPage(QStringLiteral("/index.html"));
        QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
        navigation->pushViewController(container, false);
        return loaded.wait(TestKit::kFirstPageLoadMs) ? container : nullptr;
    }
};

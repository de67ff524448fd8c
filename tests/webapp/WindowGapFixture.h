#pragma once

// What the tests that time the window's thread share: the longest gap it may
// have, a probe that sees every gap, and a page of a web app pushed and loaded.

#include "WebAppFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// No gap on the window's thread may be longer.
inline constexpr qint64 kLongestGapMs = 250;

// A timer every 10 ms on the window's thread: the longest time between two
// of its ticks is the longest the window could not answer.
class GapProbe {
public:
    GapProbe()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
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
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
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

// The launch's position fix waits for the window's first frame: the position
// source (Qt Positioning and its plug-ins) costs the first frame nothing.

#include "TestKit.h"

#include "GlobalData.h"
#include "KZLaunchFlow.h"
#include "KZWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>

namespace {

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Runs a check when the window's first paint arrives, before it is drawn.
class FirstPaintCheck : public QObject {
public:
    FirstPaintCheck(QWidget *window, std::function<void()> check) : m_window(window), m_check(std::move(check))
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaintCheck() override { qApp->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!seen && event->type() == QEvent::Paint && widget && widget->window() == m_window) {
            seen = true;
            m_check();
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_check;
};

} // namespace

TEST(LaunchLocation, TheSourceIsAskedForOnlyOnceTheWindowHasPainted)
{
    GlobalData &state = GlobalData::shareInstance();
    state.isNeedSendLocation = false;
    // Another test of the program may have loaded the module already.
    const bool loadedBefore = mapped("libkz_location.so");
    KZWindow window;
    FirstPaintCheck check(&window, [&] {
        EXPECT_FALSE(state.isNeedSendLocation) << "asked before the first frame";
        if (!loadedBefore) {
            EXPECT_FALSE(mapped("libkz_location.so")) << "loaded before the first frame";
        }
    });
    KZLaunchFlow flow([&] { return &window; });
    window.show();
    flow.getLocationInfo();
    EXPECT_FALSE(state.isNeedSendLocation) << "asked before the first frame";
    ASSERT_TRUE(TestKit::waitUntil([&] { return check.seen; }));
    // This machine has no position source: once asked, the session notes
    // that the position must be sent later.
    ASSERT_TRUE(TestKit::waitUntil([&] { return state.isNeedSendLocation; }));
    EXPECT_TRUE(mapped("libkz_location.so"));
    state.isNeedSendLocation = false;
}

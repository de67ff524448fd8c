// The run's first web views and the engine's start: every view made before
// the engine has started, while it waits for leave to or after it has it,
// gets the engine and does what it was asked.

#include "KZWebView.h"

#include "TestKit.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the app's hook was given, for the test to call when it chooses.
KZWebView::EngineMayStart g_ready;

void keepReady(const KZWebView::EngineMayStart &ready)
{
    g_ready = ready;
}

struct Shown {
    explicit Shown(const QString &title, bool remote)
    {
        // A base address that only a proxy would reach makes it a page that
        // waits for one; none, a local one. Nothing goes out for either.
        view.setHtml(QStringLiteral("<html><head><title>%1</title></head></html>").arg(title),
                     remote ? QUrl(QStringLiteral("https://pages.example/")) : QUrl());
    }
    KZWebView view;
    QSignalSpy finished{&view, &KZWebView::loadFinished};
};

TEST(WebViewStart, ViewsMadeBeforeTheEngineStartsGetItToo)
{
    if (KZWebView::isEngineLoaded())
        GTEST_SKIP() << "the engine started earlier in this process";
    KZWebView::setBeforeEngineLoads(&keepReady);
    auto first = std::make_unique<Shown>(QStringLiteral("first"), true);
    ASSERT_TRUE(g_ready) << "the first view asks once";
    // Made while the engine has no leave to start.
    auto second = std::make_unique<Shown>(QStringLiteral("second"), false);
    TestKit::processEvents();
    EXPECT_FALSE(KZWebView::isEngineLoaded());
    for (Shown *waiting : {first.get(), second.get()}) {
        EXPECT_EQ(waiting->view.engineView(), nullptr);
        EXPECT_TRUE(waiting->finished.isEmpty());
    }
    g_ready({}, true);
    // Made once it may start, before it has.
    auto third = std::make_unique<Shown>(QStringLiteral("third"), true);
    EXPECT_FALSE(KZWebView::isEngineLoaded());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return !first->finished.isEmpty() && !second->finished.isEmpty() && !third->finished.isEmpty(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(first->view.title(), QStringLiteral("first"));
    EXPECT_EQ(second->view.title(), QStringLiteral("second"));
    EXPECT_EQ(third->view.title(), QStringLiteral("third"));
    KZWebView::setBeforeEngineLoads(nullptr);
    g_ready = nullptr;
}

} // namespace

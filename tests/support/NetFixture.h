/*
 * Shared fixture for network tests. Outcome and DataSpy record what a request's completion blocks
 * were given and on which thread. PlatformTest opens a fresh database, starts the test platform on
 * loopback and points the app's config and GlobalData at it. It also swaps the app's process-wide
 * hooks for empty ones. The countdown never advances by itself: the driver only stores the next
 * step in tick, and the test runs it through tick or finishCountdown. TearDown drains that
 * countdown before it restores the hooks, then stops the platform and closes the database.
 */
#pragma once

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZBaseHttpRequest.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZNetFlowRecorder.h"
#include "NetOverrides.h"
#include "TestKit.h"
#include "TestPlatform.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QThread>

#include <memory>
#include <optional>

// A fixed device id, so every request from every test carries the same identity.
inline const QString kDeviceId = QStringLiteral("3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b");

inline bool onMainThread()
{
    // Needs a QCoreApplication to exist, since instance() is dereferenced.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What a base request's blocks were called with.
struct Outcome {
    TestKit::CompletionSpy<KZBaseHttpRequest::Success> succeeded;
    TestKit::CompletionSpy<KZBaseHttpRequest::Failure> failed;

    // Hand these to a request as its blocks; each spy counts its calls and keeps the arguments.
    KZBaseHttpRequest::Success success() const { return succeeded.callback(); }
    KZBaseHttpRequest::Failure failure() const { return failed.callback(); }

    int successes() const { return succeeded.calls(); }
    int failures() const { return failed.calls(); }
    // Zero until either block has fired; a request that calls both counts 2.
    int calls() const { return successes() + failures(); }
    bool allOnMainThread() const { return succeeded.allOnMainThread() && failed.allOnMainThread(); }
    QJsonValue answer() const { return succeeded.arg<0>(); }
    std::optional<QString> code() const { return failed.arg<0>(); }
    std::optional<QString> message() const { return failed.arg<1>(); }
    std::optional<KZHttpError> error() const { return failed.arg<2>(); }

    // Answers whatever TestKit::waitUntil reports for at least one call of either block.
    bool wait() const
    {
        return TestKit::waitUntil([this] { return calls() > 0; });
    }
};

// A spy on a (data, message, flag) completion, read by part.
template <typename T> class DataSpy : public TestKit::CompletionSpy<KZDataCompletion<T>> {
public:
    std::optional<T> data() const { return this->template arg<0>(); }
    KZCompletionInfo info() const { return this->template arg<1>(); }
    bool ok() const { return this->template arg<2>(); }
    // The message when it is a text or a dictionary; empty otherwise.
    QString text() const
    {
        const KZCompletionInfo i = info();
        // Reads the second argument of the spied completion; a map message gives an empty string
        // here, and map() does the reverse.
        return std::holds_alternative<QString>(i) ? std::get<QString>(i) : QString();
    }
    QVariantMap map() const
    {
        const KZCompletionInfo i = info();
        return std::holds_alternative<QVariantMap>(i) ? std::get<QVariantMap>(i) : QVariantMap();
    }
};

// A fresh app home and database, the test platform on loopback, the app
// pointed at it and pinned to its certificate, and a server-code countdown
// that moves only when the test ticks it.
class PlatformTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // The database settings come first, before the platform and config that tests rely on.
        KZDBManager::initDBSettings();
        ASSERT_TRUE(platform.start());
        certificatePath = home.path() + QStringLiteral("/pinned.pem");
        ASSERT_TRUE(platform.writeCertificate(certificatePath));
        AppConfig &config = AppConfig::shared();
        // Each setValue must answer false for the test to go on; the pinned certificate is the one
        // the platform just wrote into the fresh home.
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kPinnedCertificates), certificatePath));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kNodeDirectoryHost), platform.host()));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kServiceCodeHost), platform.host()));

        GlobalData &state = GlobalData::shareInstance();
        state.deviceUUID = kDeviceId;
        // Both node models are reset to defaults before their URL is set, so no field from an
        // earlier test survives.
        state.currentNode = KZNodeDirectoryModel();
        state.currentNode.zurOdirUrl = serviceRoot();
        state.currentNode.proCode = QStringLiteral("32");
        state.qnServerCode = KZNodeDirectoryModel();
        state.qnServerCode.zurOdirUrl = serviceRoot();
        state.timeOut = KZBaseHttpRequest::kServerCodeInterval;
        // Drops clients left by earlier tests.
        AppHttpClient::destoryAllInstance();

        tick = std::make_shared<std::function<bool()>>();
        // The lambda holds its own copy of the shared pointer, so the stored step stays reachable
        // from the fixture and from the driver alike.
        countdownDriver =
            TestKit::overrideCountdownDriver([tick = tick](std::function<bool()> next) { *tick = std::move(next); });
        // Hooks the app installs (the delegate, the central alert) go with the test.
        alertHook = TestKit::overrideAlertHook({});
        remoteLockHook = TestKit::overrideRemoteLockHook({}, {});
        nodeChangeTimerHook = TestKit::overrideStartNodeChangeTimerHook({});
    }

    void TearDown() override
    {
        // Drained while the test's driver is still installed, so no step is left pending past the
        // test.
        finishCountdown();
        countdownDriver.restore();
        alertHook.restore();
        remoteLockHook.restore();
        nodeChangeTimerHook.restore();
        AppHttpClient::destoryAllInstance();
        // An empty synchronous task on the recorder's queue, run before the platform stops.
        KZNetFlowRecorder::shared().queue().sync([] {});
        platform.stop();
        KZDBManager::closeDB();
        AppConfig::shared().reset();
    }

    // Runs the countdown to its end; returns the ticks it took.
    int finishCountdown()
    {
        int ticks = 0;
        if (tick && *tick) {
            // Each call that answers true is one tick, and the last call that answers false counts
            // too: steps answering true, true, false give 3. Clearing tick makes a second call
            // answer 0.
            while ((*tick)())
                ++ticks;
            *tick = nullptr;
            ++ticks;
        }
        return ticks;
    }

    QString serviceRoot() const
    {
        return QStringLiteral("https://%1%2").arg(platform.host(), QLatin1String(testplatform::kServiceRoot));
    }
    static QString servicePath(const QString &path) { return QLatin1String(testplatform::kServiceRoot) + path; }
    static QString nodePath(const QString &path) { return QLatin1String(testplatform::kNodeRoot) + path; }

    testplatform::TestPlatform platform;
    QString certificatePath;
    std::shared_ptr<std::function<bool()>> tick;
    TestKit::ScopedOverride countdownDriver;
    TestKit::ScopedOverride alertHook;
    TestKit::ScopedOverride remoteLockHook;
    TestKit::ScopedOverride nodeChangeTimerHook;
};

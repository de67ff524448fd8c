/*
 * Shared setup for network tests. Outcome records how a base request's success and failure blocks
 * were called. PlatformTest starts the test platform, points the configuration and both GlobalData
 * nodes at it, and captures the server-code countdown so it never runs by itself. A test sends a
 * request with Outcome's blocks, waits for a call, then checks what the platform received.
 * finishCountdown, called from TearDown, drains any captured countdown before the driver and alert
 * hooks are cleared and the platform, database and configuration are shut down.
 */
#pragma once

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZBaseHttpRequest.h"
#include "KZDBManager.h"
#include "KZNetFlowRecorder.h"
#include "TestKit.h"
#include "TestPlatform.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QThread>

#include <memory>
#include <optional>

// Written to GlobalData::deviceUUID in every PlatformTest setup, so every test starts from this
// one device id.
inline const QString kDeviceId = QStringLiteral("3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b");

inline bool onMainThread()
{
    // Needs a QCoreApplication to exist; true only on the thread that owns that application
    // object.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What a base request's blocks were called with.
struct Outcome {
    int successes = 0;
    int failures = 0;
    bool allOnMainThread = true;
    QJsonValue answer;
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<KZHttpError> error;

    int calls() const { return successes + failures; }
    KZBaseHttpRequest::Success success()
    {
        // Both blocks capture this, so the Outcome must stay alive and at the same address until
        // the request has called back.
        return [this](const QJsonValue &value) {
            ++successes;
            // Once any call comes from another thread, the flag stays false for the rest of the
            // Outcome's life.
            allOnMainThread = allOnMainThread && onMainThread();
            answer = value;
        };
    }
    KZBaseHttpRequest::Failure failure()
    {
        return [this](const std::optional<QString> &c, const std::optional<QString> &m,
                      const std::optional<KZHttpError> &e) {
            ++failures;
            allOnMainThread = allOnMainThread && onMainThread();
            code = c;
            message = m;
            error = e;
        };
    }
    bool wait()
    {
        // True once either block has run at least once. The counters are never reset, so a second
        // wait on the same Outcome returns at once.
        return TestKit::waitUntil([this] { return calls() > 0; });
    }
};

// A fresh app home and database, the test platform on loopback, the app
// pointed at it and pinned to its certificate, and a server-code countdown
// that moves only when the test ticks it.
class PlatformTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        KZDBManager::initDBSettings();
        // An ASSERT inside SetUp ends the setup at once when the platform fails to start or to
        // write its certificate.
        ASSERT_TRUE(platform.start());
        certificatePath = home.path() + QStringLiteral("/pinned.pem");
        ASSERT_TRUE(platform.writeCertificate(certificatePath));
        AppConfig &config = AppConfig::shared();
        // Pins the platform's certificate and sends both node-directory and service-code lookups
        // to the loopback host. Each setValue is expected to return false.
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kPinnedCertificates), certificatePath));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kNodeDirectoryHost), platform.host()));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kServiceCodeHost), platform.host()));

        GlobalData &state = GlobalData::shareInstance();
        state.deviceUUID = kDeviceId;
        // Both nodes are reset before their URL is set, so no field from an earlier test carries
        // over.
        state.currentNode = KZNodeDirectoryModel();
        state.currentNode.zurOdirUrl = serviceRoot();
        state.currentNode.proCode = QStringLiteral("32");
        state.qnServerCode = KZNodeDirectoryModel();
        state.qnServerCode.zurOdirUrl = serviceRoot();
        state.timeOut = KZBaseHttpRequest::kServerCodeInterval;
        // Drops the cached clients, so the next request builds one from the configuration and
        // nodes set above.
        AppHttpClient::destoryAllInstance();

        // Shared so the driver's lambda and the fixture hold the same slot. The driver stores each
        // next step there instead of scheduling it, so the countdown moves only when
        // finishCountdown or a test calls the stored step.
        tick = std::make_shared<std::function<bool()>>();
        KZBaseHttpRequest::setCountdownDriver([tick = tick](std::function<bool()> next) { *tick = std::move(next); });
    }

    void TearDown() override
    {
        // Drains the countdown while its driver is still installed, so a step that schedules
        // another still lands in the slot.
        finishCountdown();
        KZBaseHttpRequest::setCountdownDriver({});
        KZBaseHttpRequest::setAlertHook({});
        AppHttpClient::destoryAllInstance();
        // An empty job on the recorder's queue returns only after the work queued before it. This
        // lets recording finish before the platform stops and the database closes.
        KZNetFlowRecorder::shared().queue().sync([] {});
        platform.stop();
        KZDBManager::closeDB();
        AppConfig::shared().reset();
    }

    // Runs the countdown to its end; returns the ticks it took.
    int finishCountdown()
    {
        // Each call returning true counts one tick, and the final call returning false counts too:
        // true, true, false gives 3. The slot is then cleared, so a second call, or one with no
        // countdown captured, returns 0.
        int ticks = 0;
        if (tick && *tick) {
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
};

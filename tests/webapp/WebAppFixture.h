#pragma once

#include "AppPaths.h"
#include "ContainerConfig.h"
#include "GlobalData.h"
#include "HybridContainerPage.h"
#include "HybridPlugin.h"
#include "KZBaseViewController.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "KZNavigationController.h"
#include "MainWindow.h"
#include "PluginRegistry.h"
#include "TestKit.h"

#include "KZWebView.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

inline const QString kWebDeviceId = QStringLiteral("7d1c0e52-1b7a-4d0e-9c55-0a7f3e2b9d41");

// A plug-in for bridge tests: echoes, fails, sends progress, holds calls for
// the test to answer, and counts calls.
class EchoPlugin : public HybridPlugin {
public:
    explicit EchoPlugin(CommandDelegate *delegate) : HybridPlugin(delegate)
    {
        ++instances;
        addAction(QStringLiteral("echo"), [this](const PluginCommand &command) {
            calls.append(command.action());
            send(PluginResult::ok(command.argumentAt(0)), command);
        });
        addAction(QStringLiteral("fail"), [this](const PluginCommand &command) {
            calls.append(command.action());
            send(PluginResult::error(QStringLiteral("nope")), command);
        });
        addAction(QStringLiteral("progress"), [this](const PluginCommand &command) {
            calls.append(command.action());
            const int steps = command.argumentAt(0).toInt();
            for (int step = 1; step <= steps; ++step) {
                PluginResult result = PluginResult::ok(step);
                result.setKeepCallback(step < steps);
                send(result, command);
            }
            // Spent: this one must never reach the page.
            send(PluginResult::ok(QStringLiteral("late")), command);
        });
        addAction(QStringLiteral("later"), [this](const PluginCommand &command) {
            calls.append(command.action());
            held.append(command);
        });
    }
    // Answers a call the plug-in holds.
    void answer(const PluginCommand &command, const PluginResult &result) const { send(result, command); }
    ~EchoPlugin() override { ++destroyed; }

    QStringList calls;
    QList<PluginCommand> held; // by "later", unanswered
    static inline int instances = 0;
    static inline int destroyed = 0;
};

inline ContainerConfig echoConfig()
{
    return ContainerConfig::fromData(R"(<container>
        <plugin service="Echo" class="EchoPlugin"/>
        <plugin service="Device" class="DevicePlugin"/>
        <plugin service="Notification" class="NotificationPlugin"/>
        <plugin service="AppMenu" class="KZCDVAppMenu"/>
        <plugin service="Broken" class="NoSuchClass"/>
    </container>)");
}

// A fresh home with its database, a phone-sized window with a navigation
// stack, and the echo plug-in class known to the container.
class WebAppTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        KZDBManager::initDBSettings();
        PluginRegistry::shared().registerClass(QStringLiteral("EchoPlugin"), PluginRegistry::factory<EchoPlugin>());
        GlobalData &state = GlobalData::shareInstance();
        state.deviceUUID = kWebDeviceId;
        state.isStartApp = false;
        state.openAppId = QString();
        state.isNeedLoginWhenOpen = false;
        window = std::make_unique<MainWindow>();
        navigation = new KZNavigationController(new KZBaseViewController);
        window->setRootViewController(navigation);
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        PluginRegistry::shared().unregisterClass(QStringLiteral("EchoPlugin"));
        GlobalData::shareInstance().isStartApp = false;
    }

    // A container page over the app folder with the echo plug-in, pushed and
    // loaded.
    HybridContainerPage *openEchoContainer(const QString &folder, const QString &page)
    {
        auto *container = new HybridContainerPage;
        container->setContainerConfig(echoConfig());
        container->setAppFolder(folder);
        container->setHomerPage(page);
        QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
        navigation->pushViewController(container, false);
        EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
        return container;
    }

    // Documents/<appId> with the files given and the bundle's bridge script.
    static QString writeApp(const QString &appId, const QList<QPair<QString, QByteArray>> &files)
    {
        const QString folder = AppPaths::documents() + QLatin1Char('/') + appId;
        for (const auto &[name, bytes] : files)
            EXPECT_TRUE(TestKit::writeFile(folder + QLatin1Char('/') + name, bytes));
        EXPECT_TRUE(KZFileManager::replaceCordovajsForApp(appId));
        // Installed, as the program's installer notes it.
        const int placed = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        KZFileManager::noteInstall(appId, placed);
        if (placed >= 0)
            ::close(placed);
        return folder;
    }

    // The page's window.results once it holds at least count entries. Each
    // answer lands in state of its own: one the wait has given up on may
    // still come, and never writes into a frame that has ended. The bound
    // only catches a page that never answers.
    static QJsonArray results(KZWebView *page, int count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        struct Answer {
            QJsonArray found;
            bool answered = false;
        };
        QJsonArray found;
        TestKit::waitUntil(
            [&] {
                const auto answer = std::make_shared<Answer>();
                page->runJavaScript(QStringLiteral("JSON.stringify(window.results || [])"),
                                    [answer](const QVariant &value) {
                                        answer->found = QJsonDocument::fromJson(value.toString().toUtf8()).array();
                                        answer->answered = true;
                                    });
                if (!TestKit::waitUntil([&] { return answer->answered; }))
                    return false;
                found = answer->found;
                return found.size() >= count;
            },
            bound);
        return found;
    }

    // The messages the page recorded under that name.
    static QJsonArray named(const QJsonArray &results, const QString &name)
    {
        QJsonArray messages;
        for (const QJsonValue &entry : results) {
            if (entry[QLatin1String("name")].toString() == name)
                messages.append(entry[QLatin1String("message")]);
        }
        return messages;
    }

    std::unique_ptr<MainWindow> window;
    NavigationController *navigation = nullptr;
};

/*
 * A fixture for the about, choice, help and feedback page tests. SetUp loads demo accounts, the
 * catalogue and the support pages into the test platform, and routes reachability through a
 * ScriptedNetwork. It then fixes the theme, name code, application version and display name, and
 * points the help and web hosts at the platform. open() builds the window and navigation stack on
 * its first call only and pushes each page onto that same stack, so a test can open several pages
 * in turn. TearDown destroys the window and processes events before restoring the version and
 * reachability overrides and clearing the global setting model.
 */
#pragma once

// A window with a navigation stack over the test platform, a scripted
// network and the program's version and name, for the about, choice, help
// and feedback pages.

#include "NetFixture.h"

#include "DemoData.h"
#include "GlobalData.h"
#include "KZBaseViewController.h"
#include "KZReachabilitySource.h"
#include "KZSettingOperations.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "ScopedOverride.h"
#include "ScriptedNetwork.h"
#include "ThemeManager.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

class SupportPagesTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        testplatform::DemoData::loadAccounts(platform);
        testplatform::DemoData::loadCatalogue(platform);
        testplatform::DemoData::loadSupportPages(platform);
        reachability = TestKit::overrideReachability(network);
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        GlobalData &state = GlobalData::shareInstance();
        state.nameCode = QStringLiteral("13800000000");
        version = TestKit::overrideApplicationVersion(QStringLiteral("2.0"));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("晴川汇"));
        // Both hosts point at the test platform, so help and web pages are served by it.
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kHelpHost), platform.host()));
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kWebHost), platform.host()));
    }

    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        version.restore();
        GlobalData::shareInstance().settingModel = KZSettingModel();
        reachability.restore();
        PlatformTest::TearDown();
    }

    template <typename Page> Page *open(Page *page)
    {
        if (!window) {
            window = std::make_unique<MainWindow>();
            stack = new NavigationController(new KZBaseViewController);
            window->setRootViewController(stack);
            window->show();
        }
        stack->pushViewController(page, false);
        TestKit::processEvents();
        return page;
    }

    // The text of a progress overlay now shown over the stack, empty when none.
    QString hudText() const
    {
        // Returns the first HUD in findChildren order that is visible, not finished and has text.
        // A finished HUD still in the tree is ignored.
        for (ProgressHud *hud : window->findChildren<ProgressHud *>())
            if (hud->isVisible() && !hud->isFinished() && !hud->labelText().isEmpty())
                return hud->labelText();
        return {};
    }

    // Held by shared_ptr and handed to the reachability override, so tests can script network
    // changes through this same object.
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    TestKit::ScopedOverride reachability;
    TestKit::ScopedOverride version;
    std::unique_ptr<MainWindow> window;
    QPointer<NavigationController> stack;
};

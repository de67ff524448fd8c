#pragma once

// A main window like the app's (a bar-less root stack holding the tab
// interface) with pages pushed on the "mine" tab, against the test
// platform's demo accounts, with short countdowns and result pages.

#include "AccountOverrides.h"
#include "NetFixture.h"

#include "Analytics.h"
#include "DemoData.h"
#include "KZBaseViewController.h"
#include "KZBindSuccessViewController.h"
#include "KZModifyPwdViewController.h"
#include "KZReachabilitySource.h"
#include "KZSessionStart.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NetOverrides.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "ScriptedNetwork.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QJsonObject>
#include <QLabel>

#include <optional>
#include <utility>

#include <gtest/gtest.h>

class AccountPagesTest : public PlatformTest {
protected:
    // The tests' own password-field key; the platform reads the same configuration.
    static inline const QString kTestPasswordKey = QStringLiteral("9a8b7c6d5e4f3a2b1c0d9e8f7a");
    static constexpr int kSecond = 5;
    static constexpr int kResultStay = 30;

    void SetUp() override
    {
        PlatformTest::SetUp();
        testplatform::DemoData::loadAccounts(platform);
        ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kDesPasswordKey), kTestPasswordKey));
        overrides.push_back(TestKit::overrideReachability(network));
        overrides.push_back(TestKit::overrideBackend<Analytics>(analytics));
        overrides.push_back(TestKit::overrideCodeSecondMilliseconds(kSecond));
        overrides.push_back(TestKit::overrideBindReturnMilliseconds(kResultStay));
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QString();
        state.nameCode = QString();
        state.token = QString();
        state.publicUserId = QString();
        state.bindAccountType = QString();
        state.consnoArr.reset();
    }

    void TearDown() override
    {
        // A login's later step (list request, announcement) runs in the test
        // that logged in, against its platform, not in the next one.
        EXPECT_TRUE(TestKit::waitUntil([] { return !KZSessionStart::stepsPending(); }));
        window.reset();
        TestKit::processEvents();
        overrides.clear();
        PlatformTest::TearDown();
    }

    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        mineStack = new NavigationController(new KZBaseViewController);
        tabs->setViewControllers(
            {new NavigationController(new KZBaseViewController), new KZBaseViewController, mineStack});
        auto *root = new NavigationController(tabs);
        root->setNavigationBarHidden(true);
        window->setRootViewController(root);
        window->show();
        tabs->setSelectedIndex(2);
        TestKit::processEvents();
        // The result page returns by itself; what it showed is kept here.
        QObject::connect(mineStack, &NavigationController::pushed, mineStack, [this](ViewController *page) {
            auto *result = qobject_cast<KZBindSuccessViewController *>(page);
            if (!result)
                return;
            result->loadViewIfNeeded();
            seenResult = SeenResult{.flag = result->successFlag(),
                                    .title = result->myNavTitle() ? result->myNavTitle()->text() : QString(),
                                    .result = result->successLab() ? result->successLab()->text() : QString(),
                                    .lines = int(result->fieldLabels().size()),
                                    .tip = result->tipLab() != nullptr};
        });
    }

    struct SeenResult {
        int flag = -1;
        QString title{};
        QString result{};
        int lines = 0;
        bool tip = false;
    };
    // The result page pushed last, once it was.
    std::optional<SeenResult> waitForResult()
    {
        TestKit::waitUntil([this] { return seenResult.has_value(); });
        return std::exchange(seenResult, std::nullopt);
    }

    // Pushes the page on the "mine" stack and waits for its slide to end.
    template <typename Page> Page *push(Page *page)
    {
        mineStack->pushViewController(page, false);
        TestKit::processEvents();
        return page;
    }

    template <typename Page> Page *waitForTop()
    {
        Page *found = nullptr;
        const bool ok = TestKit::waitUntil([&] {
            found = qobject_cast<Page *>(mineStack->topViewController());
            return found && !mineStack->isTransitioning();
        });
        return ok ? found : nullptr;
    }

    QList<testplatform::RecordedRequest> sent(const QString &path) const
    {
        return platform.requests(servicePath(path));
    }
    QJsonObject lastBody(const QString &path) const
    {
        const auto requests = sent(path);
        return requests.isEmpty() ? QJsonObject() : requests.last().jsonBody();
    }
    static QString member(const QJsonObject &body, const char *name)
    {
        return body.value(QLatin1String(name)).toString();
    }

    // The alert shown last, answered with the button; its message returned.
    std::optional<QString> answerAlert(const QString &button = QStringLiteral("确定"))
    {
        if (!TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }))
            return std::nullopt;
        const QString message = KitTesting::visibleAlert()->message;
        KitTesting::tapAlertButton(button);
        TestKit::waitUntil([] { return AlertView::visibleAlerts().isEmpty(); });
        return message;
    }

    // The brief text of a page's busy or brief display.
    static QString hudText(KZBaseViewController *page)
    {
        for (ProgressHud *hud : {page->progressHUD(), page->whileProgresHUD()}) {
            if (hud && hud->isVisible() && !hud->isFinished() && !hud->labelText().isEmpty())
                return hud->labelText();
        }
        return {};
    }

    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<RecordingAnalyticsBackend> analytics = std::make_shared<RecordingAnalyticsBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<NavigationController> mineStack;
    std::optional<SeenResult> seenResult;
};

// The way into the store from the portal page, with the shell's own back
// button on the store.

#include "KZDBManager.h"
#include "KZLocalAppViewController.h"
#include "KZNavigationController.h"
#include "KZPortalViewController.h"
#include "KZStoreViewController.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationBar.h"
#include "TestKit.h"
#include "ThemeManager.h"

#include <QDir>

#include <gtest/gtest.h>

TEST_F(FreshHomeTest, ThePortalButtonOpensTheStore)
{
    KZDBManager::initDBSettings();
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    auto window = std::make_unique<MainWindow>();
    auto *navigation = new KZNavigationController(new KZPortalViewController);
    window->setRootViewController(navigation);
    window->show();
    TestKit::processEvents();
    QWidget *button = KitTesting::findWidget(QStringLiteral("storeEntryButton"), window.get());
    ASSERT_TRUE(button);
    EXPECT_EQ(qobject_cast<QAbstractButton *>(button)->text(), QStringLiteral("应用商店"));
    KitTesting::tap(button);
    TestKit::processEvents();
    ASSERT_TRUE(qobject_cast<KZStoreViewController *>(navigation->topViewController()));
    EXPECT_TRUE(navigation->topViewController()->hidesBottomBarWhenPushed());
    EXPECT_TRUE(KitTesting::findWidget(QStringLiteral("backBarButton"), navigation->navigationBar()));
    window.reset();
    TestKit::processEvents();
    KZDBManager::closeDB();
}

TEST_F(FreshHomeTest, ThePortalButtonOpensTheAppCentre)
{
    KZDBManager::initDBSettings();
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    auto window = std::make_unique<MainWindow>();
    auto *navigation = new KZNavigationController(new KZPortalViewController);
    window->setRootViewController(navigation);
    window->show();
    TestKit::processEvents();
    QWidget *button = KitTesting::findWidget(QStringLiteral("appCentreEntryButton"), window.get());
    ASSERT_TRUE(button);
    EXPECT_EQ(qobject_cast<QAbstractButton *>(button)->text(), QStringLiteral("应用中心"));
    KitTesting::tap(button);
    TestKit::processEvents();
    ASSERT_TRUE(qobject_cast<KZLocalAppViewController *>(navigation->topViewController()));
    EXPECT_TRUE(navigation->topViewController()->hidesBottomBarWhenPushed());
    EXPECT_TRUE(KitTesting::findWidget(QStringLiteral("backBarButton"), navigation->navigationBar()));
    window.reset();
    TestKit::processEvents();
    KZDBManager::closeDB();
}

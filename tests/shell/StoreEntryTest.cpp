// The way into the store from the portal page, with the shell's own back
// button on the store.

#include "KZDBManager.h"
#include "KZLocalAppViewController.h"
#include "KZNavigationController.h"
#include "KZPortalEntry.h"
#include "KZPortalServices.h"
#include "KZStoreViewController.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationBar.h"
#include "TestKit.h"
#include "ThemeManager.h"

#include <QDir>

#include <gtest/gtest.h>

// The portal's "更多" opens the app centre the shell hands it.
TEST_F(FreshHomeTest, ThePortalsMoreOpensTheAppCentre)
{
    KZDBManager::initDBSettings();
    KZPortalEntry::installPortalServices();
    std::unique_ptr<ViewController> page(KZPortalServices::appCentrePage());
    ASSERT_TRUE(qobject_cast<KZLocalAppViewController *>(page.get()));
    EXPECT_TRUE(page->hidesBottomBarWhenPushed());
    page.reset();
    TestKit::processEvents();
    KZDBManager::closeDB();
}

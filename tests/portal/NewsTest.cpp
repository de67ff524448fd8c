// The news tab against the test platform's news site in a headless web view.

#include "PortalFixture.h"

#include "BarButtonItem.h"
#include "KZNewsViewController.h"
#include "NavigationItem.h"

#include "KZWebView.h"
#include <QAbstractButton>

namespace {

class NewsTest : public PortalTest {
protected:
    KZNewsViewController *showNews()
    {
        auto *news = new KZNewsViewController();
        QObject::connect(news, &KZNewsViewController::titleApplied, news, [this](const QString &t) { titles << t; });
        tabs = new TabBarController();
        tabs->setViewControllers(
            {new KZNavigationController(new KZBaseViewController), new KZNavigationController(news)});
        tabs->setSelectedIndex(1);
        window->setRootViewController(tabs);
        window->show();
        return news;
    }

    bool waitForTitle(const QString &title)
    {
        return TestKit::waitUntil([&] { return !titles.isEmpty() && titles.last() == title; },
                                  std::chrono::seconds(15));
    }

    // Opens a page of the site as a link would. A script's click has no user
    // gesture, and the engine then skips the page it left when going back.
    void open(KZNewsViewController *news, const QString &page) const
    {
        news->webView()->load(QUrl(QStringLiteral("https://%1/html/newvideo/%2").arg(platform.host(), page)));
    }

    static bool hasBackButton(KZNewsViewController *news)
    {
        BarButtonItem *left = news->navigationItem()->leftBarButtonItem();
        return left && qobject_cast<QAbstractButton *>(left->widget()) != nullptr;
    }

    QStringList titles;
};

TEST_F(NewsTest, FollowsTheSitesTitlesBackButtonAndTabBar)
{
    KZNewsViewController *news = showNews();
    EXPECT_EQ(KZNewsViewController::newsAddress(),
              QUrl(QStringLiteral("https://%1/html/newvideo/index.html").arg(platform.host())));
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("资讯"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("首页")));
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("资讯"));
    EXPECT_FALSE(hasBackButton(news));
    EXPECT_FALSE(tabs->isTabBarHidden());
    ASSERT_TRUE(TestKit::waitUntil([&] { return !news->hud(); }));
    EXPECT_EQ(news->webView()->geometry(), news->rect());
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("news-home"));
    EXPECT_FALSE(KitTesting::isBlank(shot));

    // An article: its title, a back button, no tab bar.
    open(news, QStringLiteral("article1.html"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("迎峰度夏 电网负荷创新高")));
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("迎峰度夏 电网负荷创新高"));
    EXPECT_TRUE(hasBackButton(news));
    EXPECT_TRUE(tabs->isTabBarHidden());
    KitTesting::screenshot(window.get(), QStringLiteral("news-article"));

    // A page without a title keeps the look of the one before.
    open(news, QStringLiteral("untitled.html"));
    ASSERT_TRUE(waitForTitle(QString()));
    EXPECT_EQ(news->myNavTitle()->text(), QString());
    EXPECT_TRUE(hasBackButton(news));
    EXPECT_TRUE(tabs->isTabBarHidden());

    // Back twice: the home page gives the tab its look again.
    news->backBarBtnClip();
    ASSERT_TRUE(waitForTitle(QStringLiteral("迎峰度夏 电网负荷创新高")));
    news->navigationItem()->leftBarButtonItem()->trigger();
    ASSERT_TRUE(waitForTitle(QStringLiteral("首页")));
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("资讯"));
    EXPECT_FALSE(hasBackButton(news));
    EXPECT_FALSE(tabs->isTabBarHidden());

    // The theme repaints at once.
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kNetGreen));
    EXPECT_EQ(news->palette().color(QPalette::Window), QColor(232, 246, 247));
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteGreen));
    EXPECT_EQ(news->palette().color(QPalette::Window), QColor(Qt::white));
}

TEST_F(NewsTest, FailedLoadOnlyHidesTheSpinner)
{
    // Nothing listens there: the load fails.
    GlobalData::shareInstance().qnServerCode.ajaxUrl = QStringLiteral("https://127.0.0.1:1");
    KZNewsViewController *news = showNews();
    ASSERT_TRUE(news->hud());
    ASSERT_TRUE(TestKit::waitUntil([&] { return !news->hud(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("资讯"));
    EXPECT_FALSE(tabs->isTabBarHidden());
}

} // namespace

// The news tab against the test platform's news site in a headless web view.

#include "PortalFixture.h"

#include "BarButtonItem.h"
#include "KZNewsViewController.h"
#include "NavigationItem.h"

#include "KZWebView.h"
#include <QAbstractButton>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// What the process writes to its standard error meanwhile: the engine logs
// there, not through our logger.
class StderrCapture {
public:
    StderrCapture()
    {
        if (!m_file.open())
            return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    bool active() const { return m_saved >= 0; }
    std::string text()
    {
        std::fflush(stderr);
        return TestKit::readFile(m_file.fileName()).toStdString();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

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

    bool waitForTitle(const QString &title, std::chrono::milliseconds bound = std::chrono::seconds(15))
    {
        return TestKit::waitUntil([&] { return !titles.isEmpty() && titles.last() == title; }, bound);
    }
    // The first page's load includes the web engine's start in the test's
    // fresh process.
    static constexpr std::chrono::milliseconds kFirstLoad{TestKit::kFirstPageLoadMs};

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
    ASSERT_TRUE(waitForTitle(QStringLiteral("首页"), kFirstLoad));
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

TEST_F(NewsTest, ALoadThatSucceedsLogsNothing)
{
    // The site's certificate is the pinned one of the local platform, which
    // the engine's own store does not know.
    StderrCapture engineOutput;
    ASSERT_TRUE(engineOutput.active());
    TestKit::LogCapture log;
    showNews();
    ASSERT_TRUE(waitForTitle(QStringLiteral("首页"), kFirstLoad));
    const std::string output = engineOutput.text();
    for (const char *noise : {"CertVerifyProcBuiltin", "No matching issuer", "handshake failed", "net_error"})
        EXPECT_EQ(output.find(noise), std::string::npos) << noise << " in:\n" << output;
    EXPECT_EQ(log.text().find("did not load"), std::string::npos) << log.text();
}

TEST_F(NewsTest, FailedLoadOnlyHidesTheSpinnerAndLogsOneLine)
{
    TestKit::LogCapture log;
    // Nothing listens there: the load fails.
    GlobalData::shareInstance().qnServerCode.ajaxUrl = QStringLiteral("https://127.0.0.1:1");
    KZNewsViewController *news = showNews();
    ASSERT_TRUE(news->hud());
    ASSERT_TRUE(TestKit::waitUntil([&] { return !news->hud(); }, kFirstLoad));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(news->myNavTitle()->text(), QStringLiteral("资讯"));
    EXPECT_FALSE(tabs->isTabBarHidden());
    const QString text = QString::fromStdString(log.text());
    EXPECT_EQ(text.count(QStringLiteral("page did not load: https://127.0.0.1:1/")), 1) << text.toStdString();
}

} // namespace

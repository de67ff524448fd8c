// The session plug-ins through a real headless page: a fixture web app calls
// every action and keeps the replies in window.results.

#include "SessionFixture.h"
#include "SessionNotifications.h"

#include "KZAppWebViewController.h"
#include "KZDownLoadManager.h"

#include "KZMoreView.h"
#include "KZWebView.h"
#include "KitTesting.h"
#include <QSignalSpy>

namespace {

const QByteArray kCalls = R"JS(
window.results = [];
function record(name) { return function (message) { results.push({ name: name, message: message }); }; }
[['LoadConfig', 'loginsession', []],
 ['LoadConfig', 'initData', []],
 ['LoadConfig', 'getBindingUserInfos', []],
 ['LoadConfig', 'getAccountNumber', []],
 ['LoadConfig', 'messageInfo', []],
 ['AutoLogin', 'isLogin', []],
 ['BindAccount', 'bindAccount', ['1', '低压居民', window.bindNumber, '新户']]].forEach(function (c) {
    hybrid.exec(record(c[1]), record(c[1] + '-fail'), c[0], c[1], c[2]);
});
hybrid.exec(record('userchanged'), record('userchanged-fail'), 'SwitchUser', 'userchanged', []);
)JS";

QByteArray page(const char *number)
{
    return QByteArray(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="hybrid.js"></script>
<script>window.bindNumber = ')") +
           number + R"(';</script><script src="calls.js"></script></head><body>session</body></html>)";
}

class SessionPage : public SessionTest {
protected:
    // The page's results once they hold `count` entries. A late answer lands
    // in state of its own, never in this frame.
    static QJsonArray results(KZWebView *web, int count)
    {
        QJsonArray found;
        TestKit::waitUntil(
            [&] {
                const auto answer = std::make_shared<std::optional<QVariant>>();
                web->runJavaScript(QStringLiteral("JSON.stringify(window.results || [])"),
                                   [answer](const QVariant &value) { *answer = value; });
                TestKit::waitUntil([&] { return answer->has_value(); });
                if (answer->has_value())
                    found = QJsonDocument::fromJson(answer->value().toString().toUtf8()).array();
                return found.size() >= count;
            },
            std::chrono::seconds(15));
        return found;
    }

    static QJsonObject byName(const QJsonArray &results)
    {
        QJsonObject named;
        for (const QJsonValue &entry : results)
            named.insert(entry["name"].toString(), entry["message"]);
        return named;
    }

    // Opens the app's page and returns every reply, the user change included.
    QJsonObject run(const QString &appId, const QString &html)
    {
        GlobalData::shareInstance().openAppId = appId;
        auto *container = new KZAppWebViewController;
        container->setAppFolder(AppPaths::documents() + QLatin1Char('/') + appId);
        container->setHomerPage(html);
        QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
        navigation->pushViewController(container, false);
        EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
        KZWebView *web = container->webView();
        results(web, 7);
        EXPECT_TRUE(platform.waitForRequests(servicePath("extuser/bindingAccount.do")));
        TestKit::waitUntil([&] { return results(web, 0).size() >= 7; });
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
        const QJsonObject named = byName(results(web, 8));
        navigation->popViewController(false);
        TestKit::processEvents();
        return named;
    }
};

TEST_F(SessionPage, AGuestAndTheDemoUserSeeTheirSession)
{
    const QList<QPair<QString, QByteArray>> pages{
        {"calls.js", kCalls}, {"guest.html", page("3200000071")}, {"user.html", page("3200000072")}};
    installApp(kLoginApp, true, pages);

    // A guest with the device's numbers.
    loadAccountList();
    const QJsonObject guest = run(kLoginApp, "/guest.html");
    const QJsonObject &got = guest;
    EXPECT_EQ(got["loginsession"]["consName"].toString(), QStringLiteral("张明"));
    EXPECT_EQ(got["initData"]["consNo"].toString(), kHomeNumber);
    EXPECT_EQ(got["initData"]["accountID"].toString(), QString());
    EXPECT_EQ(got["getBindingUserInfos"]["result"].toString(), QStringLiteral("true"));
    EXPECT_EQ(got["getAccountNumber"].toObject(), (QJsonObject{{"login", "0"}, {"accountID", kDeviceId}}));
    EXPECT_EQ(got["isLogin"].toObject(), (QJsonObject{{"result", "0"}}));
    EXPECT_EQ(got["messageInfo"].toObject(), (QJsonObject{{"messageheader", ""}, {"messagebody", ""}, {"uri", ""}}));
    EXPECT_EQ(got["bindAccount"].toObject(), (QJsonObject{{"bindResult", "1"}, {"resultDesc", "绑定成功"}}));
    EXPECT_EQ(got["userchanged"].toObject(), (QJsonObject{{"username", kHomeNumber}, {"userNo", ""}}));
    for (const QString &key : got.keys())
        EXPECT_FALSE(key.endsWith("-fail")) << key.toStdString();

    // The demo user.
    platform.clearRequests();
    logIn();
    loadAccountList();
    const QJsonObject user = run(kLoginApp, "/user.html");
    EXPECT_EQ(user["loginsession"]["consName"].toString(), QStringLiteral("张明"));
    EXPECT_EQ(user["loginsession"]["accountID"].toString(), kDemoName);
    EXPECT_EQ(user["getAccountNumber"].toObject(), (QJsonObject{{"login", "1"}, {"accountID", kDemoName}}));
    EXPECT_EQ(user["isLogin"].toObject(), (QJsonObject{{"result", "1"}}));
    EXPECT_EQ(user["bindAccount"]["bindResult"].toString(), QStringLiteral("1"));
    EXPECT_EQ(user["userchanged"].toObject(), (QJsonObject{{"username", kHomeNumber}, {"userNo", ""}}));
    const auto bound = platform.requests(servicePath("extuser/bindingAccount.do"));
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound[0].jsonBody()["userType"].toString(), QStringLiteral("1002"));
    EXPECT_EQ(bound[0].jsonBody()["nickName"].toString(), QStringLiteral("新户"));
}

TEST_F(SessionPage, AnAppWithoutLoginGetsTheLoggedOutAnswers)
{
    installApp(kOpenApp, false, {{"calls.js", kCalls}, {"index.html", page("3200000073")}});
    logIn();
    loadAccountList();
    GlobalData::shareInstance().publicUserId = kHomeNumber;
    const QJsonObject got = run(kOpenApp, "/index.html");
    const QString all = QString::fromUtf8(QJsonDocument(got).toJson());
    for (const QString &secret : {kHomeNumber, kWorkNumber, kDemoToken, kDemoName, kDemoUserId, QString("张明")})
        EXPECT_FALSE(all.contains(secret)) << all.toStdString();
    EXPECT_EQ(got["loginsession"].toObject(), (QJsonObject{{"result", "没有用户数据"}}));
    EXPECT_EQ(got["getAccountNumber"].toObject(), (QJsonObject{{"login", "0"}, {"accountID", kDeviceId}}));
    EXPECT_EQ(got["isLogin"].toObject(), (QJsonObject{{"result", "0"}}));
    EXPECT_EQ(got["userchanged"].toObject(), (QJsonObject{{"username", ""}, {"userNo", ""}}));
}

} // namespace

namespace {

// The demo bill app as the run command installs it: its pages show the
// session's customer, the bound numbers and the bills from its own service.
TEST_F(SessionPage, TheDemoBillAppShowsTheCustomerAndTheBills)
{
    const QString appId = QStringLiteral("demo.webapp.bill");
    const QString zip = home.path() + QStringLiteral("/bill.zip");
    ASSERT_TRUE(TestKit::writeFile(zip, testplatform::DemoData::packageBytes(appId)));
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));
    // The package gives the code its own service knows it by.
    EXPECT_EQ(KZAppOperations::queryApp(appId)->appCode, QStringLiteral("BILL"));
    logIn();
    loadAccountList();

    GlobalData::shareInstance().openAppId = appId;
    auto *container = new KZAppWebViewController;
    container->setAppFolder(AppPaths::documents() + QLatin1Char('/') + appId);
    container->setHomerPage(QStringLiteral("/index.html"));
    QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
    navigation->pushViewController(container, false);
    ASSERT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
    // Answers of the page's script land in state of their own: one a wait
    // has given up on may still come, and never writes into a frame that
    // has ended.
    QString text;
    EXPECT_TRUE(TestKit::waitUntil(
        [&] {
            const auto answer = std::make_shared<std::optional<QVariant>>();
            container->webView()->runJavaScript(QStringLiteral("document.body.innerText"),
                                                [answer](const QVariant &value) { *answer = value; });
            TestKit::waitUntil([&] { return answer->has_value(); });
            if (answer->has_value())
                text = answer->value().toString();
            return text.contains(QStringLiteral("张明")) && text.contains(QStringLiteral("千瓦时")) &&
                   text.contains(kDemoName);
        },
        std::chrono::seconds(15)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(kHomeNumber + QStringLiteral("（默认）")));
    // The address wraps where the width ends, but never inside its house
    // number and 号 ("01 号"): the first digit and 号 share a line at every
    // width the address takes more than a line at.
    {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        container->webView()->runJavaScript(QStringLiteral(R"JS((function () {
    var value = null;
    document.querySelectorAll('#customer .row').forEach(function (row) {
        if (row.firstElementChild.textContent === '用电地址') value = row.lastElementChild;
    });
    if (!value) return 'no address';
    var chars = [];
    var walker = document.createTreeWalker(value, NodeFilter.SHOW_TEXT);
    while (walker.nextNode())
        for (var i = 0; i < walker.currentNode.length; ++i) chars.push([walker.currentNode, i]);
    var text = chars.map(function (c) { return c[0].data[c[1]]; }).join('');
    var number = /\d+\s*号/.exec(text);
    if (!number) return 'no house number in ' + text;
    function top(k) {
        var range = document.createRange();
        range.setStart(chars[k][0], chars[k][1]);
        range.setEnd(chars[k][0], chars[k][1] + 1);
        return range.getBoundingClientRect().top;
    }
    var section = document.getElementById('customer');
    var broken = [], wrapped = 0;
    for (var width = 120; width <= 360; width += 2) {
        section.style.width = width + 'px';
        if (top(0) !== top(chars.length - 1)) ++wrapped;
        if (top(number.index) !== top(number.index + number[0].length - 1)) broken.push(width);
    }
    section.style.width = '';
    return 'wrapped at ' + wrapped + ' widths, broken at [' + broken.join(' ') + ']';
})())JS"),
                                            [answer](const QVariant &value) { *answer = value; });
        ASSERT_TRUE(TestKit::waitUntil([&] { return answer->has_value(); }));
        const QString seen = answer->value().toString();
        EXPECT_TRUE(seen.endsWith(QStringLiteral("broken at []"))) << seen.toStdString();
        EXPECT_FALSE(seen.startsWith(QStringLiteral("wrapped at 0 "))) << seen.toStdString();
    }
    EXPECT_TRUE(platform.waitForRequests(servicePath("category/uploadappinfo.do")));
    EXPECT_EQ(platform.requests(QStringLiteral("/")).first().header("APPCODE"), QByteArray("BILL"));

    // A second number of the app's type, then the "…" pop-up's switch to it:
    // the page shows that number and its bills, and does not ask for the list
    // again (its answer would make the default number current anew).
    const QString second = QStringLiteral("3200000009");
    const auto bound = std::make_shared<bool>(false);
    container->webView()->runJavaScript(
        QStringLiteral("hybrid.exec(function () { window.bound = 1; }, null, 'BindAccount', 'bindAccount',"
                       " ['1', '低压居民', '%1', '新家'])")
            .arg(second));
    ASSERT_TRUE(TestKit::waitUntil([&] {
        container->webView()->runJavaScript(QStringLiteral("window.bound === 1"),
                                            [bound](const QVariant &value) { *bound = value.toBool(); });
        TestKit::processEvents();
        return *bound;
    }));
    GlobalData &state = GlobalData::shareInstance();
    state.bindAccountType = QStringLiteral("1");
    state.isNeedLoginWhenOpen = true;
    const qsizetype lists = platform.requests(servicePath("extuser/getAccountList.do")).size();
    KitTesting::tap(container->rightNavBtn());
    ASSERT_TRUE(container->moreView());
    KZMoreView *more = container->moreView();
    ASSERT_TRUE(TestKit::waitUntil([&] { return more->y() == 0; }));
    ASSERT_EQ(more->userArray().size(), 2);
    more->userBtnClip(second);
    EXPECT_EQ(state.publicUserId, second);
    auto customer = [&] {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        container->webView()->runJavaScript(QStringLiteral("document.getElementById('customer').innerText"),
                                            [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); });
        return answer->value_or(QVariant()).toString();
    };
    EXPECT_TRUE(TestKit::waitUntil([&] { return customer().contains(second); }, std::chrono::seconds(15)))
        << customer().toStdString();
    EXPECT_EQ(state.publicUserId, second);
    EXPECT_EQ(platform.requests(servicePath("extuser/getAccountList.do")).size(), lists);

    // The switch holds when the user leaves the index and comes back: by the
    // "…" pop-up's back, and by the binding page's link, which opens the
    // index anew. Each time the index shows the number in use, not the
    // default one.
    KZWebView *web = container->webView();
    const auto script = [&](const QString &code) {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        web->runJavaScript(code, [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); });
        return answer->value_or(QVariant()).toString();
    };
    const auto openPage = [&](const QString &code, const QString &title) {
        QSignalSpy finished(web, &KZWebView::loadFinished);
        script(code);
        EXPECT_TRUE(finished.wait(15000)) << title.toStdString();
        EXPECT_TRUE(TestKit::waitUntil([&] { return script(QStringLiteral("document.title")) == title; }));
    };
    const auto indexShows = [&](const char *how) {
        // The customer section fills once the page has read the session.
        EXPECT_TRUE(TestKit::waitUntil([&] { return !customer().isEmpty(); }, std::chrono::seconds(15))) << how;
        EXPECT_TRUE(customer().contains(second)) << how << ": " << customer().toStdString();
        EXPECT_EQ(state.publicUserId, second) << how;
    };
    // Loaded as a link the user taps: a script's navigation has no user
    // gesture, and the engine would skip the index when going back.
    const auto toBinding = [&] {
        const QUrl binding =
            QUrl(script(QStringLiteral("location.href"))).resolved(QUrl(QStringLiteral("bindAccount.html")));
        QSignalSpy finished(web, &KZWebView::loadFinished);
        web->load(binding);
        EXPECT_TRUE(finished.wait(15000));
        EXPECT_TRUE(
            TestKit::waitUntil([&] { return script(QStringLiteral("document.title")) == QStringLiteral("绑定户号"); }));
    };
    toBinding();
    container->goback();
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return script(QStringLiteral("document.title")) == QStringLiteral("电费账单"); }));
    indexShows("back");
    toBinding();
    openPage(QStringLiteral("document.querySelector('a.button').click()"), QStringLiteral("电费账单"));
    indexShows("second open");
    KitTesting::screenshot(window.get(), QStringLiteral("bill-index-second-open"));
    EXPECT_EQ(platform.requests(servicePath("extuser/getAccountList.do")).size(), lists);

    // The pop-up's "+" beside the numbers: the page opens its binding page.
    KitTesting::tap(container->rightNavBtn());
    ASSERT_TRUE(container->moreView());
    more = container->moreView();
    ASSERT_TRUE(TestKit::waitUntil([&] { return more->y() == 0; }));
    auto *add = more->findChild<QAbstractButton *>(QStringLiteral("addAccountButton"));
    ASSERT_TRUE(add);
    QSignalSpy bindingLoaded(web, &KZWebView::loadFinished);
    KitTesting::tap(add);
    EXPECT_TRUE(bindingLoaded.wait(15000));
    EXPECT_TRUE(TestKit::waitUntil([&] {
        return script(QStringLiteral("document.title")) == QStringLiteral("绑定户号");
    })) << script(QStringLiteral("document.title")).toStdString();
}

} // namespace

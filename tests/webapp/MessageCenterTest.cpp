// The message centre: its plug-ins against a recording container, and the
// bundled "MsgCenter" web app run headless in the container page.

#include "CDVMessageCenter.h"
#include "CDVWathchMessage.h"
#include "KZAppIconCache.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZDBManager.h"
#include "KZWebAppManipulator.h"
#include "KitImage.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "RecordingCommandDelegate.h"
#include "ThemeManager.h"
#include "WebAppFixture.h"
#include "WebAppOverrides.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QString kPower = QStringLiteral("demo.app.power");
const QString kWater = QStringLiteral("demo.app.water");

QString centreFolder()
{
    return AppPaths::bundleFile(QStringLiteral("MsgCenter"));
}

KZAppModel app(const QString &appId, const QString &name)
{
    KZAppModel model;
    model.appId = appId;
    model.appName = name;
    model.appIcon = QStringLiteral("https://127.0.0.1:1/icons/%1.png").arg(appId);
    model.appDescription = name + QStringLiteral("的说明");
    model.state = KZAppStateInstalled;
    model.isDefaultApp = 1;
    return model;
}

// What the push dispatch does for a message-centre item.
qint64 addItem(const QString &appId, const QString &time, const QString &body, bool announce = false)
{
    KZAppOperations::updateAppNotifyLastTime(time, body, appId);
    KZAppMsgModel item;
    item.timeStamp = time;
    item.content = body;
    item.type = 1;
    EXPECT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(appId, item));
    if (announce)
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(PushNotifications::kMsgCenterNew),
            QVariantMap{{"app_id", appId}, {"time", time}, {"Num", 1}, {"msg_body", body}});
    const QList<KZAppMsgModel> items = KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(appId);
    return items.isEmpty() ? -1 : items.last().messageId;
}

PluginCommand call(const QString &action, const QJsonArray &arguments = {}, const QString &id = QStringLiteral("cb1"))
{
    return PluginCommand(id, QStringLiteral("MessageCenter"), action, arguments);
}

QJsonObject answerOf(const RecordingCommandDelegate &delegate)
{
    return delegate.answers.isEmpty() ? QJsonObject() : delegate.answers.last().result.message().toObject();
}

} // namespace

class MessageCenterPlugins : public WebAppTest {
protected:
    void SetUp() override
    {
        WebAppTest::SetUp();
        ASSERT_TRUE(KZAppOperations::insertAppModel(app(kPower, QStringLiteral("电费查询"))));
        ASSERT_TRUE(KZAppOperations::insertAppModel(app(kWater, QStringLiteral("水费"))));
        page.setAppFolder(centreFolder());
    }

    HybridContainerPage page;
    RecordingCommandDelegate delegate{&page};
};

TEST_F(MessageCenterPlugins, ListsAppsItemsAndCountsUnread)
{
    CDVMessageCenter centre(&delegate);
    centre.handle(call(QStringLiteral("getAppInfo")));
    EXPECT_EQ(answerOf(delegate), (QJsonObject{{"appinfos", QJsonArray()}}));

    const qint64 first = addItem(kPower, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("本月电费 86.20 元"));
    addItem(kPower, QStringLiteral("2026-03-01 11:00:00"), QStringLiteral("缴费成功"));
    addItem(kWater, QStringLiteral("2026-03-01 10:30:00"), QStringLiteral("水费账单"));
    ASSERT_FALSE(KZAppIconCache::saveAppIconToDisk(QImage(8, 8, QImage::Format_ARGB32), kWater).isEmpty());

    centre.handle(call(QStringLiteral("getAppInfo")));
    ASSERT_EQ(delegate.answers.last().result.status(), PluginResult::OK);
    QJsonArray apps = answerOf(delegate)[QLatin1String("appinfos")].toArray();
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0].toObject()[QLatin1String("app_id")].toString(), kPower); // the newest notice first
    EXPECT_EQ(apps[0].toObject()[QLatin1String("msg_body")].toString(), QStringLiteral("缴费成功"));
    EXPECT_EQ(apps[0].toObject()[QLatin1String("time")].toString(), QStringLiteral("2026-03-01 11:00:00"));
    EXPECT_EQ(apps[0].toObject()[QLatin1String("appUnreadCount")].toInt(), 2);
    EXPECT_EQ(apps[0].toObject()[QLatin1String("icon")].toString(), app(kPower, {}).appIcon);
    // A kept icon goes to the page as data its origin may show, not as a path.
    QFile kept(KZAppIconCache::iconFilePath(kWater));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(apps[1].toObject()[QLatin1String("icon")].toString(),
              QStringLiteral("data:image/png;base64,") + QString::fromLatin1(kept.readAll().toBase64()));
    EXPECT_EQ(apps[1].toObject()[QLatin1String("descrip")].toString(), QStringLiteral("水费的说明"));

    centre.handle(call(QStringLiteral("getAppMessageInfo"), {kPower}));
    QJsonArray items = answerOf(delegate)[QLatin1String("msginfos")].toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject()[QLatin1String("_id")].toInteger(), first);
    EXPECT_EQ(items[0].toObject()[QLatin1String("msg_body")].toString(), QStringLiteral("本月电费 86.20 元"));

    // Read, then delete: neither answers.
    const qsizetype answered = delegate.answers.size();
    centre.handle(call(QStringLiteral("setMessageReaded"), {QString::number(first)}));
    centre.handle(call(QStringLiteral("deleteMessage"), {first + 1}));
    centre.handle(call(QStringLiteral("deleteMessage"))); // no argument: nothing happens
    EXPECT_EQ(delegate.answers.size(), answered);
    centre.handle(call(QStringLiteral("getAppInfo")));
    apps = answerOf(delegate)[QLatin1String("appinfos")].toArray();
    EXPECT_EQ(apps[0].toObject()[QLatin1String("appUnreadCount")].toInt(), 0);
    EXPECT_EQ(apps[0].toObject()[QLatin1String("msg_body")].toString(),
              QStringLiteral("缴费成功")); // the last notice stays
    centre.handle(call(QStringLiteral("getAppMessageInfo"), {kPower}));
    items = answerOf(delegate)[QLatin1String("msginfos")].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject()[QLatin1String("_id")].toInteger(), first);
    centre.handle(call(QStringLiteral("getAppMessageInfo")));
    EXPECT_EQ(answerOf(delegate), (QJsonObject{{"msginfos", QJsonArray()}}));
}

TEST_F(MessageCenterPlugins, LiveItemsGoToTheNewestCallbackAndKeepIt)
{
    CDVWathchMessage watch(&delegate);
    watch.handle(call(QStringLiteral("messageupdated"), {}, QStringLiteral("w1")));
    watch.handle(call(QStringLiteral("messageupdated"), {}, QStringLiteral("w2")));
    EXPECT_TRUE(delegate.answers.isEmpty());
    addItem(kPower, QStringLiteral("2026-03-01 12:00:00"), QStringLiteral("一"), true);
    addItem(kWater, QStringLiteral("2026-03-01 12:00:01"), QStringLiteral("二"), true);
    ASSERT_EQ(delegate.answers.size(), 2); // once each, though subscribed twice
    for (const auto &answer : delegate.answers) {
        EXPECT_EQ(answer.callbackId, QStringLiteral("w2"));
        EXPECT_EQ(answer.result.status(), PluginResult::OK);
        EXPECT_TRUE(answer.result.keepCallback());
        EXPECT_EQ(answer.result.message()[QLatin1String("Num")].toInt(), 1);
    }
    EXPECT_EQ(delegate.answers[1].result.message()[QLatin1String("msg_body")].toString(), QStringLiteral("二"));
}

TEST_F(MessageCenterPlugins, OtherPagesAreRefused)
{
    addItem(kPower, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("x"));
    HybridContainerPage other;
    other.setAppFolder(writeApp(kPower, {{"index.html", "<html></html>"}}));
    RecordingCommandDelegate elsewhere(&other);
    RecordingCommandDelegate nowhere;
    for (RecordingCommandDelegate *d : {&elsewhere, &nowhere}) {
        CDVMessageCenter centre(d);
        CDVWathchMessage watch(d);
        centre.handle(call(QStringLiteral("getAppInfo")));
        centre.handle(call(QStringLiteral("deleteMessage"), {1}));
        watch.handle(call(QStringLiteral("messageupdated")));
        addItem(kPower, QStringLiteral("2026-03-01 10:00:01"), QStringLiteral("y"), true);
        ASSERT_EQ(d->answers.size(), 3);
        for (const auto &answer : d->answers)
            EXPECT_EQ(answer.result.status(), PluginResult::Error);
    }
    EXPECT_EQ(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower).size(), 3);
}

// The items' answer is written as text: the very text that JSON objects of
// the same items gave, byte for byte, whatever the texts hold.
TEST_F(MessageCenterPlugins, TheItemsAnswerIsTheTextOfItsJsonObjects)
{
    const QStringList bodies = {QStringLiteral("引号\"与\\反斜杠"),
                                QStringLiteral("<b>&amp;</b> '单引号' </script>"),
                                QStringLiteral("换行\n制表\t回车\r退格\b换页\f"),
                                QString::fromUtf16(u"\u2028\u2029\u0001\u001f\u007f\ufeff\uffff"),
                                QString::fromUtf16(u"表情 \U0001F600 与全角空格\u3000"),
                                QString(),
                                QString(3000, QChar(u'长'))};
    QJsonArray expected;
    for (int i = 0; i < bodies.size(); ++i) {
        const QString time = QStringLiteral("2026-03-01 10:%1:0\"%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
        expected.append(
            QJsonObject{{"_id", addItem(kPower, time, bodies[i])}, {"time", time}, {"msg_body", bodies[i]}});
    }
    // An id beyond 32 bits goes to the page as its signed 32-bit value.
    const qint64 wide = (qint64(1) << 32) + 5;
    ASSERT_TRUE(KZDBManager::execute(QStringLiteral("UPDATE T_DB_NOURL_MSG SET messageId = ? WHERE messageId = ?"),
                                     {wide, expected.last().toObject()[QLatin1String("_id")].toInteger()}));
    QJsonObject last = expected.last().toObject();
    last.insert(QLatin1String("_id"), 5);
    expected.replace(expected.size() - 1, last);

    CDVMessageCenter centre(&delegate);
    for (const QJsonArray &arguments : {QJsonArray{kPower}, QJsonArray{kWater}, QJsonArray{}}) {
        centre.handle(call(QStringLiteral("getAppMessageInfo"), arguments));
        const QJsonObject message{{"msginfos", arguments == QJsonArray{kPower} ? expected : QJsonArray()}};
        const QJsonObject result{{"status", 1}, {"keepCallback", false}, {"message", message}};
        ASSERT_EQ(delegate.answers.last().result.toJsonText(),
                  QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
        EXPECT_EQ(answerOf(delegate), message);
    }
}

// With a count the items come a page at a time from the newest end, still in
// the order stored: the newest [1] of them, or of those below the id [2].
// Without a count of at least 1 the answer is the whole list.
TEST_F(MessageCenterPlugins, ItemsComeAPageAtATimeFromTheNewest)
{
    QList<qint64> ids;
    for (int i = 0; i < 7; ++i) {
        ids.append(addItem(kPower, QStringLiteral("2026-03-01 10:0%1:00").arg(i), QStringLiteral("第%1条").arg(i)));
        addItem(kWater, QStringLiteral("2026-03-01 10:0%1:30").arg(i), QStringLiteral("水%1").arg(i));
        if (i == 2) { // an item with an address, which the centre does not list
            KZAppMsgModel addressed;
            addressed.timeStamp = QStringLiteral("2026-03-01 10:02:45");
            addressed.content = QStringLiteral("账单");
            addressed.address = QStringLiteral("bill.html");
            ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(kPower, addressed));
        }
    }
    const auto items = [&ids](int from, int to) {
        QJsonArray list;
        for (int i = from; i < to; ++i)
            list.append(QJsonObject{{"_id", ids[i]},
                                    {"time", QStringLiteral("2026-03-01 10:0%1:00").arg(i)},
                                    {"msg_body", QStringLiteral("第%1条").arg(i)}});
        return list;
    };
    struct Case {
        QJsonArray paging;
        int from;
        int to;
    };
    const Case cases[] = {
        {.paging = {3}, .from = 4, .to = 7},
        {.paging = {3, ids[4]}, .from = 1, .to = 4}, // past the item with an address
        {.paging = {2.9, ids[4]}, .from = 2, .to = 4},
        {.paging = {3, ids[1]}, .from = 0, .to = 1},
        {.paging = {3, ids[0]}, .from = 0, .to = 0},
        {.paging = {3, ids[6] + 100}, .from = 4, .to = 7},
        {.paging = {1e15}, .from = 0, .to = 7},
        {.paging = {3, QStringLiteral("5")}, .from = 4, .to = 7}, // an id that is no number: from the newest
        // No count of at least 1: every item, as a page that asks for no
        // page gets.
        {.paging = {}, .from = 0, .to = 7},
        {.paging = {0}, .from = 0, .to = 7},
        {.paging = {-3}, .from = 0, .to = 7},
        {.paging = {0.5, ids[4]}, .from = 0, .to = 7},
        {.paging = {QStringLiteral("3")}, .from = 0, .to = 7},
        {.paging = {QJsonValue::Null, ids[4]}, .from = 0, .to = 7},
        {.paging = {true}, .from = 0, .to = 7},
    };
    CDVMessageCenter centre(&delegate);
    for (const Case &c : cases) {
        QJsonArray arguments{kPower};
        for (const QJsonValue &value : c.paging)
            arguments.append(value);
        centre.handle(call(QStringLiteral("getAppMessageInfo"), arguments));
        ASSERT_EQ(delegate.answers.last().result.status(), PluginResult::OK);
        EXPECT_EQ(answerOf(delegate), (QJsonObject{{"msginfos", items(c.from, c.to)}}))
            << QJsonDocument(arguments).toJson(QJsonDocument::Compact).toStdString();
    }
    // No app: no items, paged or not.
    centre.handle(call(QStringLiteral("getAppMessageInfo"), {QJsonValue::Null, 3}));
    EXPECT_EQ(answerOf(delegate), (QJsonObject{{"msginfos", QJsonArray()}}));
}

// ---- the bundled web app, headless ----

class MessageCenterPage : public WebAppTest {
protected:
    void SetUp() override
    {
        WebAppTest::SetUp();
        command = TestKit::overrideWebAppCommand({});
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        ASSERT_TRUE(KZAppOperations::insertAppModel(app(kPower, QStringLiteral("电费查询"))));
        ASSERT_TRUE(KZAppOperations::insertAppModel(app(kWater, QStringLiteral("水费"))));
    }
    void TearDown() override
    {
        command.restore();
        WebAppTest::TearDown();
    }
    TestKit::ScopedOverride command;

    KZAppWebViewController *open()
    {
        GlobalData::shareInstance().openAppId = QStringLiteral("MsgCenter");
        KZWebAppManipulator::defaultCommand()->startWebAppIn(centreFolder(), navigation, QString());
        auto *page = qobject_cast<KZAppWebViewController *>(navigation->topViewController());
        if (!page)
            return nullptr;
        QSignalSpy loaded(page, &HybridContainerPage::startPageLoaded);
        EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
        TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
        return page;
    }

    // A late answer lands in state of its own, never in this frame.
    static QString script(KZAppWebViewController *page, const QString &code)
    {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        page->webView()->runJavaScript(code, [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); });
        return answer->value_or(QVariant()).toString();
    }

    // Waits until the script's value is the expected one; returns the last value.
    static QString until(KZAppWebViewController *page, const QString &code, const QString &expected)
    {
        QString last;
        TestKit::waitUntil([&] {
            last = script(page, code);
            return last == expected;
        });
        return last;
    }

    static QString grabPath(const QString &name, const QTemporaryDir &dir)
    {
        return qEnvironmentVariableIsSet("WEBAPP_GRAB_DIR") ? qEnvironmentVariable("WEBAPP_GRAB_DIR") + "/" + name
                                                            : dir.filePath(name);
    }

    // Grabs the window once the web view shows what its page holds: two
    // grabs in a row alike and a first row painted.
    bool grabSettled(const QString &path)
    {
        QImage previous;
        const bool settled = TestKit::waitUntil([&] {
            const QImage now = window->grab().toImage();
            const QColor corner = now.pixelColor(now.width() - 4, now.height() - 4);
            // The first row, white on the grey page, once the list is painted.
            const bool drawn = now.pixelColor(now.width() / 2, 120) != corner;
            const bool same = now == previous;
            previous = now;
            return drawn && same;
        });
        return settled && KitImage::grabToPng(window.get(), path);
    }
};

TEST_F(MessageCenterPage, ListsReadsDeletesAndShowsNewItemsAsTheyArrive)
{
    const qint64 first = addItem(kPower, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("本月电费 86.20 元"));
    addItem(kPower, QStringLiteral("2026-03-01 11:00:00"), QStringLiteral("缴费成功，感谢使用"));
    addItem(kWater, QStringLiteral("2026-03-01 09:00:00"), QStringLiteral("水费账单已出"));
    QImage icon(8, 8, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    ASSERT_FALSE(KZAppIconCache::saveAppIconToDisk(icon, kWater).isEmpty());
    KZAppWebViewController *page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->titleForOpenApp(), QStringLiteral("消息中心"));

    const QString names = QStringLiteral(
        "Array.prototype.map.call(document.querySelectorAll('#apps .name'), function (e) { return e.textContent; })"
        ".join('|')");
    EXPECT_EQ(until(page, names, QStringLiteral("电费查询|水费")), QStringLiteral("电费查询|水费"));
    EXPECT_EQ(script(page, QStringLiteral("document.querySelector('#apps .badge').textContent")), QStringLiteral("2"));
    // An icon address that gives nothing leaves the plain tile.
    EXPECT_EQ(until(page, QStringLiteral("String(document.querySelectorAll('#apps img')[0].hasAttribute('src'))"),
                    QStringLiteral("false")),
              QStringLiteral("false"));
    // The kept icon shows on the page's own origin.
    EXPECT_EQ(until(page, QStringLiteral("String(document.querySelectorAll('#apps img')[1].naturalWidth)"),
                    QStringLiteral("8")),
              QStringLiteral("8"));
    QTemporaryDir dir;
    EXPECT_TRUE(grabSettled(grabPath(QStringLiteral("msgcenter-apps.png"), dir)));

    // A new item while the list is open moves its app up.
    addItem(kWater, QStringLiteral("2026-03-01 12:00:00"), QStringLiteral("停水通知"), true);
    EXPECT_EQ(until(page, names, QStringLiteral("水费|电费查询")), QStringLiteral("水费|电费查询"));

    // Into one app: read one item, delete the other.
    script(page, QStringLiteral("document.querySelector('#apps .app[data-index=\"1\"]').click()"));
    const QString texts = QStringLiteral(
        "Array.prototype.map.call(document.querySelectorAll('#itemList .text'), function (e) { return e.textContent; })"
        ".join('|')");
    EXPECT_EQ(until(page, texts, QStringLiteral("缴费成功，感谢使用|本月电费 86.20 元")),
              QStringLiteral("缴费成功，感谢使用|本月电费 86.20 元"));
    script(page, QStringLiteral("document.querySelector('.item[data-id=\"%1\"]').click()").arg(first));
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(kPower).size() == 1; }));
    EXPECT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('.item.unread').length)"), QStringLiteral("1")),
        QStringLiteral("1"));
    EXPECT_TRUE(grabSettled(grabPath(QStringLiteral("msgcenter-items.png"), dir)));
    script(page, QStringLiteral("document.querySelector('button.delete[data-id=\"%1\"]').click()").arg(first));
    EXPECT_EQ(until(page, texts, QStringLiteral("缴费成功，感谢使用")), QStringLiteral("缴费成功，感谢使用"));
    EXPECT_EQ(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower).size(), 1);

    // A new item of the app on screen appears in its list.
    addItem(kPower, QStringLiteral("2026-03-01 13:00:00"), QStringLiteral("电费到账"), true);
    EXPECT_EQ(until(page, texts, QStringLiteral("电费到账|缴费成功，感谢使用")),
              QStringLiteral("电费到账|缴费成功，感谢使用"));

    // The container's back button returns to the apps first.
    page->backBtnAction();
    EXPECT_EQ(until(page, QStringLiteral("String(document.getElementById('apps').hidden)"), QStringLiteral("false")),
              QStringLiteral("false"));
}

// A long list makes its rows a page at a time as it scrolls; a tap and a
// deletion change their own row only.
TEST_F(MessageCenterPage, ALongListMakesItsRowsAsItScrolls)
{
    for (int i = 0; i < 100; ++i)
        addItem(kPower, QStringLiteral("2026-03-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')),
                QStringLiteral("第%1条").arg(i));
    KZAppWebViewController *page = open();
    ASSERT_TRUE(page);
    ASSERT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('#apps .app').length)"), QStringLiteral("1")),
        QStringLiteral("1"));
    script(page, QStringLiteral("document.querySelector('#apps .app').click()"));
    const QString rows = QStringLiteral("String(document.querySelectorAll('#itemList .item').length)");
    EXPECT_EQ(until(page, rows, QStringLiteral("40")), QStringLiteral("40"));
    EXPECT_EQ(script(page, QStringLiteral("document.querySelector('#itemList .text').textContent")),
              QStringLiteral("第99条"));

    // The newest row read, then deleted: the next one takes its place.
    script(page, QStringLiteral("document.querySelector('#itemList .item').click()"));
    EXPECT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('.item.unread').length)"), QStringLiteral("39")),
        QStringLiteral("39"));
    script(page, QStringLiteral("document.querySelector('#itemList button.delete').click()"));
    EXPECT_EQ(
        until(page, QStringLiteral("document.querySelector('#itemList .text').textContent"), QStringLiteral("第98条")),
        QStringLiteral("第98条"));
    EXPECT_EQ(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower).size(), 99);

    // Scrolled to its end, page after page, the list shows every item.
    const QString all = QStringLiteral("(function () { window.scrollTo(0, document.body.scrollHeight); return "
                                       "String(document.querySelectorAll('#itemList .item').length); })()");
    EXPECT_EQ(until(page, all, QStringLiteral("99")), QStringLiteral("99"));
    EXPECT_EQ(
        script(page, QStringLiteral("Array.from(document.querySelectorAll('#itemList .text')).pop().textContent")),
        QStringLiteral("第0条"));

    // A tap on the last row, made long after the first page, marks that item
    // read and no other.
    script(page, QStringLiteral("Array.from(document.querySelectorAll('#itemList .item')).pop().click()"));
    EXPECT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('.item.unread').length)"), QStringLiteral("98")),
        QStringLiteral("98"));
    const auto readOnes = [] {
        QStringList read;
        for (const KZAppMsgModel &item : KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower))
            if (item.isReaded)
                read.append(item.content);
        return read;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readOnes().isEmpty(); }, 10000));
    EXPECT_EQ(readOnes(), QStringList{QStringLiteral("第0条")});
}

// One app's items reach the page's callback as the plug-in made them: every
// item without an address, its id, time and text, whatever the text holds.
TEST_F(MessageCenterPage, TheItemsReachThePageAsTheyWereStored)
{
    const QStringList bodies = {QStringLiteral("引号\"与\\反斜杠"),
                                QStringLiteral("<b>&amp;</b> '单引号'"),
                                QStringLiteral("换行\n制表\t回车\r"),
                                QString::fromUtf16(u"\u2028\u2029\u0001\u007f"),
                                QString::fromUtf16(u"表情 \U0001F600 与全角空格\u3000"),
                                QString(),
                                QString(3000, QChar(u'长'))};
    QJsonArray expected;
    for (int i = 0; i < bodies.size(); ++i) {
        const QString time = QStringLiteral("2026-03-01 10:%1:00").arg(i, 2, 10, QLatin1Char('0'));
        expected.append(
            QJsonObject{{"_id", addItem(kPower, time, bodies[i])}, {"time", time}, {"msg_body", bodies[i]}});
    }
    // A blank address is none; a row with an address is not the centre's.
    KZAppMsgModel blank;
    blank.timeStamp = QStringLiteral("2026-03-01 11:00:00");
    blank.content = QStringLiteral("空白地址");
    blank.address = QString::fromUtf16(u" \t\u3000");
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(kPower, blank));
    KZAppMsgModel addressed = blank;
    addressed.address = QStringLiteral("bill.html");
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(kPower, addressed));
    const QList<KZAppMsgModel> stored = KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower);
    ASSERT_EQ(stored.size(), bodies.size() + 1);
    expected.append(
        QJsonObject{{"_id", stored.last().messageId}, {"time", blank.timeStamp}, {"msg_body", blank.content}});

    KZAppWebViewController *page = open();
    ASSERT_TRUE(page);
    script(page, QStringLiteral("window.answerText = null; hybrid.exec(function (answer) { window.answerText = "
                                "JSON.stringify(answer); }, null, 'MessageCenter', 'getAppMessageInfo', ['%1']);")
                     .arg(kPower));
    QString text;
    ASSERT_TRUE(TestKit::waitUntil([&] {
        text = script(page, QStringLiteral("window.answerText"));
        return !text.isEmpty();
    }));
    QJsonParseError error;
    const QJsonDocument received = QJsonDocument::fromJson(text.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_EQ(received.object(), (QJsonObject{{"msginfos", expected}}));
}

// 10,000 items: the first screen shows from the first page alone, the rest
// comes as the list is scrolled, every item once, newest first, and a tap on
// the last one marks that item read.
TEST_F(MessageCenterPage, TenThousandItemsOpenAScreenFirstAndScrollToTheEnd)
{
    constexpr int kItems = 10000;
    addItem(kPower, QStringLiteral("2026-03-01 09:00:00"), QStringLiteral("第0条"));
    ASSERT_TRUE(KZDBManager::transaction([](SqliteDatabase &) {
        for (int i = 1; i < kItems; ++i) {
            KZAppMsgModel item;
            item.timeStamp = QStringLiteral("2026-03-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
            item.content = QStringLiteral("第%1条").arg(i);
            item.type = 1;
            if (!KZAppNoUrlMsgOperations::insetAppMsg(kPower, item))
                return false;
        }
        return true;
    }));
    QStringList newestFirst;
    for (const KZAppMsgModel &item : KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower))
        newestFirst.prepend(QString::number(item.messageId));
    ASSERT_EQ(newestFirst.size(), kItems);

    KZAppWebViewController *page = open();
    ASSERT_TRUE(page);
    ASSERT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('#apps .app').length)"), QStringLiteral("1")),
        QStringLiteral("1"));
    script(page, QStringLiteral("document.querySelector('#apps .app').click()"));
    const QString first = QStringLiteral("(document.querySelector('#itemList .text') || {}).textContent || ''");
    EXPECT_EQ(until(page, first, QStringLiteral("第9999条")), QStringLiteral("第9999条"));
    // What the page holds is its first page, not the whole list.
    EXPECT_EQ(script(page, QStringLiteral("document.querySelectorAll('#itemList .item').length + '/' + "
                                          "msgCenter.items.length")),
              QStringLiteral("40/40"));
    EXPECT_TRUE(TestKit::waitUntil([&] { return !window->grab().isNull(); }));

    // Kept scrolled to the end, frame after frame, the list grows to every
    // item; the title says when no page is left to ask for.
    script(page, QStringLiteral("(function end() { window.scrollTo(0, document.body.scrollHeight); "
                                "if (msgCenter.complete && !msgCenter.loading) { document.title = 'all ' + "
                                "document.querySelectorAll('#itemList .item').length; } else { "
                                "requestAnimationFrame(end); } })(); ''"));
    EXPECT_TRUE(TestKit::waitUntil([&] { return page->webView()->title().startsWith(QLatin1String("all ")); },
                                   std::chrono::seconds(100)));
    EXPECT_EQ(page->webView()->title(), QStringLiteral("all %1").arg(kItems));
    const QString ids = script(page, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('#itemList "
                                                    ".item'), function (e) { return e.getAttribute('data-id'); })"
                                                    ".join(',')"));
    const QStringList shown = ids.split(QLatin1Char(','));
    const auto differs = std::mismatch(shown.begin(), shown.end(), newestFirst.begin(), newestFirst.end());
    EXPECT_TRUE(shown == newestFirst) << "rows " << shown.size() << ", first out of place at "
                                      << (differs.first - shown.begin());
    EXPECT_EQ(script(page, QStringLiteral("String(document.querySelectorAll('.item.unread').length)")),
              QString::number(kItems));

    // A tap on the last row marks the oldest item read, on the page and in
    // the store.
    script(page, QStringLiteral("Array.from(document.querySelectorAll('#itemList .item')).pop().click()"));
    EXPECT_EQ(until(page, QStringLiteral("String(document.querySelectorAll('.item.unread').length)"),
                    QString::number(kItems - 1)),
              QString::number(kItems - 1));
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return KZAppNoUrlMsgOperations::countUnreadMsgByApp().value(kPower) == kItems - 1; },
                           std::chrono::seconds(20)));
    const QList<KZAppMsgModel> stored = KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower);
    EXPECT_TRUE(stored.first().isReaded);
    EXPECT_EQ(stored.first().content, QStringLiteral("第0条"));
}

// A page of older items that comes after the list was asked for anew (a new
// item arrived while the user scrolled) is dropped: the list goes on from the
// new first page, with no item twice and none left out.
TEST_F(MessageCenterPage, AnOlderPageForAListAskedForAnewIsDropped)
{
    for (int i = 0; i < 300; ++i)
        addItem(kPower, QStringLiteral("2026-03-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')),
                QStringLiteral("第%1条").arg(i));
    KZAppWebViewController *page = open();
    ASSERT_TRUE(page);
    ASSERT_EQ(
        until(page, QStringLiteral("String(document.querySelectorAll('#apps .app').length)"), QStringLiteral("1")),
        QStringLiteral("1"));
    script(page, QStringLiteral("document.querySelector('#apps .app').click()"));
    const QString first = QStringLiteral("(document.querySelector('#itemList .text') || {}).textContent || ''");
    ASSERT_EQ(until(page, first, QStringLiteral("第299条")), QStringLiteral("第299条"));

    // The items' answers are held back, to be handed over one by one.
    script(page, QStringLiteral("(function () { window.held = []; var exec = hybrid.exec; window.unhold = function () "
                                "{ hybrid.exec = exec; }; hybrid.exec = function (ok, bad, service, action, args) { "
                                "if (action !== 'getAppMessageInfo') { return exec.apply(hybrid, arguments); } "
                                "exec.call(hybrid, function (answer) { held.push(function () { ok(answer); }); }, "
                                "bad, service, action, args); }; return ''; })()"));
    const QString scrolled = QStringLiteral(
        "(function () { window.scrollTo(0, document.body.scrollHeight); return String(held.length); })()");
    // Scrolled: the next older page is asked for...
    ASSERT_EQ(until(page, scrolled, QStringLiteral("1")), QStringLiteral("1"));
    // ...and a new item asks for the list anew.
    addItem(kPower, QStringLiteral("2026-03-01 12:00:00"), QStringLiteral("第300条"), true);
    ASSERT_EQ(until(page, QStringLiteral("String(held.length)"), QStringLiteral("2")), QStringLiteral("2"));
    // The older page comes first; the list scrolled to its end meanwhile
    // asks for nothing more while the new first page is on its way.
    script(page, QStringLiteral("held.shift()(); ''"));
    TestKit::waitUntil([&] { return script(page, scrolled) == QLatin1String("2"); }, std::chrono::seconds(1));
    script(page, QStringLiteral("unhold(); while (held.length) { held.shift()(); } ''"));
    EXPECT_EQ(until(page, first, QStringLiteral("第300条")), QStringLiteral("第300条"));

    const QString done = QStringLiteral("(function () { window.scrollTo(0, document.body.scrollHeight); "
                                        "return String(msgCenter.complete && !msgCenter.loading); })()");
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return script(page, done) == QLatin1String("true"); }, std::chrono::seconds(90)));
    QStringList newestFirst;
    for (const KZAppMsgModel &item : KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kPower))
        newestFirst.prepend(QString::number(item.messageId));
    const QStringList shown = script(page, QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                                                          "'#itemList .item'), function (e) { return "
                                                          "e.getAttribute('data-id'); }).join(',')"))
                                  .split(QLatin1Char(','));
    const auto differs = std::mismatch(shown.begin(), shown.end(), newestFirst.begin(), newestFirst.end());
    EXPECT_TRUE(shown == newestFirst) << "rows " << shown.size() << ", first out of place at "
                                      << (differs.first - shown.begin());
}

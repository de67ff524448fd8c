// The node directory: node records from entries, the node list installing
// the current and head-office nodes, and the province list.

#include "NetFixture.h"

#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZServerCodeOperations.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using testplatform::Answer;

// Both paths are relative to the node root. load and the tests prefix them with nodePath when
// queueing answers and reading sent requests.
const QString kCompany = QStringLiteral("node/getCompany.do");
const QString kProvinces = QStringLiteral("node/getPro.do");

TEST(NodeEntry, DerivesAddressesAndPort)
{
    // Fields a case leaves out keep their zero defaults, which are the expected port and
    // useWebview when the entry gives none.
    struct Case {
        const char *name;
        QJsonObject entry;
        const char *zurOdirUrl;
        const char *shareUrl;
        const char *pushServerUrl;
        quint16 port = {};
        qint32 useWebview = {};
    };
    const QString host = QStringLiteral("h.example:8443");
    // In the first case, push port 70000 does not fit a quint16 and comes out as 70000 - 65536 =
    // 4464. Without zurodirUrlHttps every derived URL is empty. In p:5222:x the host is p and the
    // port stops at the second colon, 5222. useWebview is read from a number or a numeric string,
    // so 2 from "2", and 0 from "yes".
    const Case cases[] = {
        {.name = "port cut to 16 bits",
         .entry = {{QStringLiteral("zurodirUrlHttps"), host},
                   {QStringLiteral("pushserverUrl"), QStringLiteral("p.example:70000")}},
         .zurOdirUrl = "https://h.example:8443/zurodirform-web/service/",
         .shareUrl = "https://h.example:8443/zurodirform-web/index.jsp?switch=4",
         .pushServerUrl = "p.example",
         .port = 4464},
        {.name = "no colon",
         .entry = {{QStringLiteral("pushserverUrl"), QStringLiteral("p.example")}, {QStringLiteral("useWebview"), 1}},
         .zurOdirUrl = "",
         .shareUrl = "",
         .pushServerUrl = "p.example",
         .useWebview = 1},
        {.name = "second colon ends the port",
         .entry = {{QStringLiteral("pushserverUrl"), QStringLiteral("p:5222:x")},
                   {QStringLiteral("useWebview"), QStringLiteral("2")}},
         .zurOdirUrl = "",
         .shareUrl = "",
         .pushServerUrl = "p",
         .port = 5222,
         .useWebview = 2},
        {.name = "not numeric",
         .entry = {{QStringLiteral("useWebview"), QStringLiteral("yes")}},
         .zurOdirUrl = "",
         .shareUrl = "",
         .pushServerUrl = nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KZNodeDirectoryModel node = KZHttpRequest::nodeFromEntry(c.entry);
        EXPECT_EQ(node.zurOdirUrl, QString::fromLatin1(c.zurOdirUrl));
        // The upload address is derived exactly like the service address.
        EXPECT_EQ(node.uploadUrl, QString::fromLatin1(c.zurOdirUrl));
        EXPECT_EQ(node.shareUrl, QString::fromLatin1(c.shareUrl));
        // Null and empty are told apart: an entry without pushserverUrl must give a null string,
        // not an empty one.
        EXPECT_EQ(node.pushServerUrl.isNull(), c.pushServerUrl == nullptr);
        if (c.pushServerUrl) {
            EXPECT_EQ(node.pushServerUrl, QString::fromLatin1(c.pushServerUrl));
        }
        EXPECT_EQ(node.serverHostPort, c.port);
        EXPECT_EQ(node.useWebview, c.useWebview);
    }
    // From host alone, the download URL is the web root without service/, the ajax URL is scheme
    // and host only, and needSafeConnect defaults to false.
    const KZNodeDirectoryModel full =
        KZHttpRequest::nodeFromEntry(QJsonObject{{QStringLiteral("zurodirUrlHttps"), host}});
    EXPECT_EQ(full.downloadUrl, QStringLiteral("https://h.example:8443/zurodirform-web/"));
    EXPECT_EQ(full.ajaxUrl, QStringLiteral("https://h.example:8443"));
    EXPECT_FALSE(full.needSafeConnect);

    // A node behind a secure-access gateway.
    const KZNodeDirectoryModel secure = KZHttpRequest::nodeFromEntry(QJsonObject{
        {QStringLiteral("needSafeConnect"), 1},
        {QStringLiteral("safeConnectAddress"), QStringLiteral("gw.example")},
        {QStringLiteral("safeConnectPort"), QStringLiteral("4433")},
        {QStringLiteral("appConnectAddress"), QStringLiteral("10.1.0.1")},
        {QStringLiteral("appConnectPort"), QStringLiteral("8080")},
    });
    // The gateway and app ports stay strings as given, unlike serverHostPort, which is parsed from
    // the push address.
    EXPECT_TRUE(secure.needSafeConnect);
    EXPECT_EQ(secure.safeConnectAddress, QStringLiteral("gw.example"));
    EXPECT_EQ(secure.safeConnectPort, QStringLiteral("4433"));
    EXPECT_EQ(secure.appConnectAddress, QStringLiteral("10.1.0.1"));
    EXPECT_EQ(secure.appConnectPort, QStringLiteral("8080"));
}

// In these tests comCode 000000 with proCode 00 marks the head office, and the other codes are
// provincial nodes. Every entry's push address yields port 5222.
QJsonObject entry(const QString &id, const QString &comCode, const QString &proCode, const QString &host)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("comCode"), comCode},
                       {QStringLiteral("comName"), QStringLiteral("节点") + id},
                       {QStringLiteral("proCode"), proCode},
                       {QStringLiteral("zurodirUrlHttps"), host},
                       {QStringLiteral("pushserverUrl"), QStringLiteral("127.0.0.1:5222")},
                       {QStringLiteral("portalType"), 1},
                       {QStringLiteral("portalAddress"), QStringLiteral("portal")}};
}

using NodeOutcome = DataSpy<KZNodeDirectoryModel>;

class NodeDirectory : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Replaces the start of the node-change timer with a counter, so tests see how many times
        // a load started it.
        nodeChangeTimerHook = TestKit::overrideStartNodeChangeTimerHook([this] { ++timerStarts; });
    }

    NodeOutcome load(const Answer &answer, const QString &proCode = QStringLiteral("32"))
    {
        // The answer is queued for the company path before the request goes out, so the request
        // finds it waiting.
        platform.queueAnswer(nodePath(kCompany), answer);
        NodeOutcome outcome;
        // The request goes out with the given proCode as its only parameter; that proCode is what
        // the head-office node is stored with.
        KZHttpRequest::getNodeServerWithBlock(outcome.callback(), kCompany,
                                              QJsonObject{{QStringLiteral("proCode"), proCode}});
        EXPECT_TRUE(outcome.wait());
        // Events are processed after the callback, so work posted during the load runs before the
        // test's checks.
        TestKit::processEvents();
        // A load must call back exactly once, whether it succeeds or fails.
        EXPECT_EQ(outcome.calls(), 1);
        return outcome;
    }

    int timerStarts = 0;
};

TEST_F(NodeDirectory, NodeListInstallsAndStoresBothNodes)
{
    const QString host = platform.host();
    // Order matters here. The entry without comCode is passed over, the head office becomes the QN
    // node, and 3201, the first provincial entry, wins over 3202.
    const QJsonArray nodes{QJsonObject{{QStringLiteral("comName"), QStringLiteral("no code")}},
                           entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                           entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"), host),
                           entry(QStringLiteral("3202"), QStringLiteral("320200"), QStringLiteral("32"), host)};
    // The request's proCode 99 differs from every entry's, which shows the head-office node takes
    // the request's code.
    const NodeOutcome outcome = load(Answer::envelope(nodes), QStringLiteral("99"));

    ASSERT_TRUE(outcome.ok());
    ASSERT_TRUE(outcome.data().has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome.info()));
    EXPECT_EQ(outcome.data()->comId, QStringLiteral("3201")); // the first provincial entry
    EXPECT_EQ(outcome.data()->proCode, QStringLiteral("32"));
    EXPECT_EQ(outcome.data()->zurOdirUrl, serviceRoot());
    EXPECT_EQ(outcome.data()->serverHostPort, 5222);

    const GlobalData &state = GlobalData::shareInstance();
    EXPECT_EQ(state.currentNode.comId, QStringLiteral("3201"));
    EXPECT_EQ(state.qnServerCode.comId, QStringLiteral("100"));
    EXPECT_EQ(state.qnServerCode.proCode, QStringLiteral("99")); // the request's, not the entry's
    // Both nodes are also written to the database, not only to GlobalData.
    EXPECT_EQ(KZServerCodeOperations::queryCurrentServerCode().comId, QStringLiteral("3201"));
    const KZNodeDirectoryModel storedQN = KZServerCodeOperations::queryQNServerCode();
    EXPECT_EQ(storedQN.comId, QStringLiteral("100"));
    EXPECT_EQ(storedQN.proCode, QStringLiteral("99"));
    // The load stamps kCurrentNodeTime as text of a four-digit year, a date and a 24-hour time.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("kCurrentNodeTime")))
                    .hasMatch());
    EXPECT_EQ(timerStarts, 1);
    const auto sent = platform.requests(nodePath(kCompany));
    ASSERT_EQ(sent.size(), 1);
    // The node-directory request goes out without the signature header or the device id, and its
    // body holds only the request's parameters.
    EXPECT_FALSE(sent[0].hasHeader("HASH"));
    EXPECT_FALSE(sent[0].hasHeader("deviceId"));
    EXPECT_EQ(sent[0].jsonBody(), (QJsonObject{{QStringLiteral("proCode"), QStringLiteral("99")}}));
}

TEST_F(NodeDirectory, FailuresKeepTheNodeInUse)
{
    const QString host = platform.host();
    struct Case {
        const char *name;
        Answer answer;
    };
    // Every case must fail as a whole. They cover a list without a provincial node, a host on
    // either node that the load refuses, a code other than the string 000000, succ false, and an
    // HTTP 500.
    const Case cases[] = {
        {.name = "head office only",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host)})},
        {.name = "empty list", .answer = Answer::envelope(QJsonArray())},
        {.name = "a host with a path",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"),
                              QStringLiteral("evil.example/x?y=1#"))})},
        {.name = "a host with an empty label",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"),
                              QStringLiteral("1207...01:41555"))})},
        {.name = "a host with a label of a hyphen",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"),
                              QStringLiteral("12ar.7.00.-:41555"))})},
        {.name = "a host with a line break after it",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"),
                              QStringLiteral("127.0.0.1\n"))})},
        {.name = "a host with a label of 64 characters",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"), host),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"),
                              QString(64, QLatin1Char('k')) + QStringLiteral(".example"))})},
        {.name = "a head office host with a user",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("00"),
                              QStringLiteral("user@evil.example")),
                        entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"), host)})},
        {.name = "other code",
         .answer = Answer::envelope(
             QJsonArray{entry(QStringLiteral("3201"), QStringLiteral("320100"), QStringLiteral("32"), host)},
             QStringLiteral("000001"))},
        {.name = "numeric code",
         .answer = Answer::json(QJsonObject{{QStringLiteral("succ"), true},
                                            {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), 0}}}})},
        {.name = "succ false", .answer = Answer::failure(QStringLiteral("000000"), QStringLiteral("no"))},
        {.name = "transport failure", .answer = Answer::raw(500, "")},
    };
    // The sentinel ids are set once before the loop, so every case also shows the earlier cases
    // left them untouched.
    GlobalData &state = GlobalData::shareInstance();
    state.currentNode.comId = QStringLiteral("old");
    state.qnServerCode.comId = QStringLiteral("oldQN");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // load itself checks that each failing answer still brings exactly one callback.
        const NodeOutcome outcome = load(c.answer);
        EXPECT_FALSE(outcome.ok());
        EXPECT_FALSE(outcome.data().has_value());
        ASSERT_TRUE(std::holds_alternative<QString>(outcome.info()));
        // Every failure reports the same fixed message, whatever the cause.
        EXPECT_EQ(std::get<QString>(outcome.info()), QStringLiteral("获取节点服务数据失败"));
        EXPECT_EQ(state.currentNode.comId, QStringLiteral("old"));
        EXPECT_EQ(state.qnServerCode.comId, QStringLiteral("oldQN"));
    }
    // Checked once after all cases: none of them stored a node, stamped the time or started the
    // timer.
    EXPECT_TRUE(KZServerCodeOperations::queryCurrentServerCode().comId.isEmpty());
    EXPECT_TRUE(KZServerCodeOperations::queryQNServerCode().comId.isEmpty());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("kCurrentNodeTime")).isValid());
    EXPECT_EQ(timerStarts, 0);
}

TEST_F(NodeDirectory, ProvinceListKeepsTheStoredChoice)
{
    // A stored selection for proCode 32 under an old name, to show that a refreshed list keeps
    // which province was chosen.
    KZAreaModel chosen;
    chosen.proId = QStringLiteral("1");
    chosen.proCode = QStringLiteral("32");
    chosen.parentPro = QStringLiteral("0");
    chosen.proName = QStringLiteral("旧名");
    chosen.isSelected = 1;
    ASSERT_TRUE(KZAreaOperations::insertAreaData(chosen));

    auto province = [](int id, const QString &code, const QString &name) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("areaId"), QStringLiteral("a") + code},
                           {QStringLiteral("parentPro"), QStringLiteral("0")},
                           {QStringLiteral("proCode"), code},
                           {QStringLiteral("proName"), name},
                           {QStringLiteral("roleCode"), QStringLiteral("r")}};
    };
    // The server lists 33 before 32, and the result keeps the server's order.
    platform.setAnswer(nodePath(kProvinces),
                       Answer::envelope(QJsonArray{province(2, QStringLiteral("33"), QStringLiteral("浙江")),
                                                   province(1, QStringLiteral("32"), QStringLiteral("江苏"))}));
    DataSpy<QList<KZAreaModel>> provinces;
    KZHttpRequest::getProCodeListWithBlock(provinces.callback(), kProvinces, std::nullopt);
    ASSERT_TRUE(provinces.wait());
    ASSERT_TRUE(provinces.ok());
    const std::optional<QList<KZAreaModel>> list = provinces.data();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).proCode, QStringLiteral("33"));
    // proId is the numeric id written as text.
    EXPECT_EQ(list->at(0).proId, QStringLiteral("2"));
    EXPECT_EQ(list->at(0).isSelected, 0u);
    EXPECT_EQ(list->at(1).proCode, QStringLiteral("32"));
    // Only the previously selected proCode stays selected; 33, new to the store, comes in
    // unselected.
    EXPECT_EQ(list->at(1).isSelected, 1u);
    const auto stored = KZAreaOperations::queryAllProData();
    // Two rows, not three: the refresh does not add a second row for 32.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("32"));
    // With no parameters the request carries an empty body.
    EXPECT_TRUE(platform.requests(nodePath(kProvinces)).first().body.isEmpty());

    platform.setAnswer(nodePath(kProvinces), Answer::failure(QStringLiteral("1"), QStringLiteral("x")));
    DataSpy<QList<KZAreaModel>> failed;
    KZHttpRequest::getProCodeListWithBlock(failed.callback(), kProvinces, std::nullopt);
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.data().has_value());
    // A failed province load gives no list and its own fixed message.
    EXPECT_EQ(std::get<QString>(failed.info()), QStringLiteral("获取网省数据失败"));
}

TEST_F(NodeDirectory, DemoPlatformNodesAreUsable)
{
    platform.loadDemoData();
    DataSpy<QList<KZAreaModel>> provinces;
    KZHttpRequest::getProCodeListWithBlock(provinces.callback(), kProvinces, std::nullopt);
    ASSERT_TRUE(provinces.wait());
    const std::optional<QList<KZAreaModel>> list = provinces.data();
    // The first demo province's code drives the node request below.
    ASSERT_TRUE(list && !list->isEmpty());

    NodeOutcome outcome;
    KZHttpRequest::getNodeServerWithBlock(outcome.callback(), kCompany,
                                          QJsonObject{{QStringLiteral("proCode"), list->first().proCode}});
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.ok());
    // The demo entry's host derives the same service root the fixture points at.
    EXPECT_EQ(outcome.data()->zurOdirUrl, serviceRoot());

    // The installed nodes carry signed requests to the platform.
    const QString accounts = QStringLiteral("extuser/getAccountList.do");
    platform.setAnswer(servicePath(accounts), Answer::envelope(QJsonArray()));
    // Drops any client made before the nodes were installed, so the request below is built from
    // the newly installed current node.
    AppHttpClient::destoryAllInstance();
    Outcome request;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(accounts, std::nullopt, request.success(), request.failure());
    ASSERT_TRUE(request.wait());
    EXPECT_EQ(request.successes(), 1);
    // The platform checks the request's signature; a request sent through the installed node must
    // pass that check.
    EXPECT_TRUE(platform.requests(servicePath(accounts)).first().signatureValid);
}

} // namespace

// Web-app proxy requests: signed with the web app's own codes, sent only to
// the current node's web host, answers handed over undecorated.

#include "NetFixture.h"

#include "KZHttpRequest.h"

#include <QCryptographicHash>
#include <QJsonObject>

#include <algorithm>

namespace {

using testplatform::Answer;

// The path the fake platform answers on. Every address case targets it, so requests(kProxyPath)
// counts only what actually reached it.
const QString kProxyPath = QStringLiteral("/zurodirform-web/bill/query.do");
// These three codes go into the call unchanged, and the test expects them back verbatim in the
// APPSERVERCODE, APPCLIENTCODE and APPCODE headers.
const QString kServerCode = QStringLiteral("BILLQUERY");
const QString kClientCode = QStringLiteral("511");
const QString kAppCode = QStringLiteral("DEMOBILL");

// Spy on the completion: arg<0> is the error and arg<1> the decoded answer. Each is empty when
// that call did not deliver it.
struct Result : TestKit::CompletionSpy<KZErrorResultCompletion<QJsonValue>> {
    std::optional<KZHttpError> error() const { return arg<0>(); }
    std::optional<QJsonValue> answer() const { return arg<1>(); }
};

class ProxyTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Makes the fake platform the current node, so only addresses on platform.host() count as
        // the node's web host.
        GlobalData::shareInstance().currentNode.ajaxUrl = webRoot();
    }
    // Always https plus the same host string that the address cases substitute for "@".
    QString webRoot() const { return QStringLiteral("https://%1").arg(platform.host()); }

    // Both branches share the codes and sign word. Only the post adds month=2024-05 as form data,
    // and no assertion checks the trailing "ignored" argument. A failing ASSERT here leaves only
    // this helper, so the calling test still runs its own checks afterwards.
    void send(bool post, const QString &url, Result &result)
    {
        // The sign word comes from the app config, the same source expectedHash reads, so both
        // sides sign with one word.
        const QString word = AppConfig::shared().signWord();
        if (post)
            KZHttpRequest::sendAjaxRequestPostWithBlock(
                result.callback(), url, QJsonObject{{QStringLiteral("month"), QStringLiteral("2024-05")}}, kServerCode,
                kClientCode, kAppCode, word, QStringLiteral("ignored"));
        else
            KZHttpRequest::sendAjaxRequestWithBlock(result.callback(), url, kServerCode, kClientCode, kAppCode, word,
                                                    QStringLiteral("ignored"));
        ASSERT_TRUE(result.wait());
    }
};

// The HASH by the platform's rule, worked out here on its own.
QByteArray expectedHash(const testplatform::RecordedRequest &r)
{
    // Four headers as the request carried them, plus the sign word, which never travels on the
    // wire.
    std::vector<std::string> texts{r.header("deviceId").toStdString(),  r.header("APPCLIENTCODE").toStdString(),
                                   r.header("APPCODE").toStdString(),   r.header("APPSERVERCODE").toStdString(),
                                   r.header("TIMESTAMP").toStdString(), AppConfig::shared().signWord().toStdString()};
    // A byte-wise sort makes the digest independent of header order; for example "511" precedes
    // "APP" because digits sort before capitals.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (const auto &t : texts)
        joined += t;
    // Lower-case hex MD5 of the concatenation, compared with the HASH header byte for byte.
    return QCryptographicHash::hash(QByteArray::fromStdString(joined), QCryptographicHash::Md5).toHex();
}

// One row per address: whether it is posted and whether it should reach the platform at all.
struct AddressCase {
    const char *name;
    bool post;
    QString address; // "@" stands for "host:port" of the platform
    bool sent;
};

// Cases print as their names.
void PrintTo(const AddressCase &row, std::ostream *out)
{
    *out << row.name;
}

class ProxyAddress : public ProxyTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ProxyAddress, SignedForTheWebAppAndOnlyToTheNode)
{
    const AddressCase &c = GetParam();
    // The body is JSON though labelled text/html, so parsing must not rely on Content-Type.
    platform.setAnswer(kProxyPath, Answer::raw(200, R"({"bill":12.5})", "text/html;charset=UTF-8"));
    QString address = c.address;
    // "@" becomes the full host string, while "#port" becomes only the port. So localhost:#port
    // reaches the same server under another host name.
    address.replace(QLatin1Char('@'), platform.host());
    address.replace(QStringLiteral("#port"), QString::number(platform.port()));

    Result result;
    send(c.post, address, result);
    EXPECT_EQ(result.calls(), 1);
    const auto received = platform.requests(kProxyPath);
    // A refused address reaches no path on the platform, yet the callback still fires once, with
    // ProtocolUnknownError and no answer.
    if (!c.sent) {
        EXPECT_TRUE(platform.requests().isEmpty());
        ASSERT_TRUE(result.error());
        EXPECT_EQ(result.error()->networkError, QNetworkReply::ProtocolUnknownError);
        EXPECT_FALSE(result.answer());
        return;
    }
    ASSERT_EQ(received.size(), 1);
    EXPECT_FALSE(result.error());
    ASSERT_TRUE(result.answer());
    EXPECT_EQ(result.answer()->toObject().value(QStringLiteral("bill")).toDouble(), 12.5);

    const auto &r = received.first();
    // The platform's own signature check and the recomputation below must both pass.
    EXPECT_TRUE(r.signatureChecked);
    EXPECT_TRUE(r.signatureValid);
    EXPECT_EQ(r.header("HASH"), expectedHash(r));
    EXPECT_EQ(r.header("APPCODE"), kAppCode.toUtf8());
    EXPECT_EQ(r.header("APPSERVERCODE"), kServerCode.toUtf8());
    EXPECT_EQ(r.header("APPCLIENTCODE"), kClientCode.toUtf8());
    EXPECT_EQ(r.header("deviceId"), kDeviceId.toUtf8());
    EXPECT_EQ(r.header("User-Agent"), AppHttpClient::platformUserAgent().toUtf8());
    EXPECT_EQ(r.header("Accept"), QByteArray("application/json"));
    // Headers used by other request kinds must not appear on proxy requests.
    for (const char *absent : {"HASHDATA", "proCode", "imei", "osType"})
        EXPECT_FALSE(r.hasHeader(absent)) << absent;
    if (c.post) {
        // startsWith lets a charset suffix pass.
        EXPECT_TRUE(r.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
        EXPECT_EQ(r.body, QByteArray("month=2024-05"));
    } else {
        EXPECT_TRUE(r.body.isEmpty());
    }
}

// Relative addresses and https addresses with the node's exact host and port are sent. A different
// host name for the same server, a foreign host, another port or plain http are refused.
std::vector<AddressCase> addressCases()
{
    return {
        {.name = "PlainUnderTheRoot",
         .post = false,
         .address = QStringLiteral("https://@/zurodirform-web/bill/query.do"),
         .sent = true},
        {.name = "PlainRelative",
         .post = false,
         .address = QStringLiteral("zurodirform-web/bill/query.do"),
         .sent = true},
        {.name = "PlainOtherHostName",
         .post = false,
         .address = QStringLiteral("https://localhost:#port/zurodirform-web/bill/query.do"),
         .sent = false},
        {.name = "PlainForeignHost",
         .post = false,
         .address = QStringLiteral("https://evil.example/zurodirform-web/bill/query.do"),
         .sent = false},
        {.name = "PostAbsoluteOnNode",
         .post = true,
         .address = QStringLiteral("https://@/zurodirform-web/bill/query.do"),
         .sent = true},
        {.name = "PostRelative",
         .post = true,
         .address = QStringLiteral("zurodirform-web/bill/query.do"),
         .sent = true},
        {.name = "PostOtherHostName",
         .post = true,
         .address = QStringLiteral("https://localhost:#port/zurodirform-web/bill/query.do"),
         .sent = false},
        {.name = "PostOtherPort",
         .post = true,
         .address = QStringLiteral("https://127.0.0.1:1/zurodirform-web/bill/query.do"),
         .sent = false},
        {.name = "PostPlainHttp",
         .post = true,
         .address = QStringLiteral("http://@/zurodirform-web/bill/query.do"),
         .sent = false},
    };
}

// RowName gives each instance its row's name.
INSTANTIATE_TEST_SUITE_P(Cases, ProxyAddress, ::testing::ValuesIn(addressCases()), TestKit::RowName());

TEST_F(ProxyTest, AnswerThatIsNotJsonCompletesWithAnError)
{
    // A 200 status with a non-JSON body must still end in an error.
    platform.setAnswer(kProxyPath, Answer::raw(200, "<html>not json</html>", "text/html"));
    Result result;
    send(false, webRoot() + kProxyPath, result);
    EXPECT_EQ(result.calls(), 1);
    ASSERT_TRUE(result.error());
    EXPECT_FALSE(result.answer());
}

TEST_F(ProxyTest, NoNodeKnownRefusesEverything)
{
    // With no node address, even a relative path has nothing to resolve against, so nothing is
    // sent.
    GlobalData::shareInstance().currentNode.ajaxUrl = QString();
    Result result;
    send(true, QStringLiteral("zurodirform-web/bill/query.do"), result);
    EXPECT_TRUE(result.error());
    EXPECT_TRUE(platform.requests().isEmpty());
}

TEST(SortAndHashCoder, OrderFreeAndCaseSensitive)
{
    // Six texts shaped like a signing set.
    const QStringList texts{QStringLiteral("dev"), QStringLiteral("511"),           QStringLiteral("APP"),
                            QStringLiteral("SRV"), QStringLiteral("1700000000000"), QStringLiteral("kzrqm")};
    QStringList reversed = texts;
    std::reverse(reversed.begin(), reversed.end());
    // Sorting happens before hashing, so reversing the input leaves the digest unchanged.
    EXPECT_EQ(KZHttpRequest::sortAndHashCoder(texts), KZHttpRequest::sortAndHashCoder(reversed));
    // "A" sorts before "a".
    EXPECT_EQ(KZHttpRequest::sortAndHashCoder({QStringLiteral("a"), QStringLiteral("A")}),
              QString::fromLatin1(QCryptographicHash::hash("Aa", QCryptographicHash::Md5).toHex()));
    // An empty list still yields a fixed digest rather than an empty string.
    EXPECT_EQ(KZHttpRequest::sortAndHashCoder({}), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

} // namespace

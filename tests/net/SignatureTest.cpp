// Signing of platform requests: the HASH known answers, the service codes,
// the device headers and the hand-built signed headers.

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "KZURLRequest.h"
#include "TestKit.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>

namespace {

// Expected digests were computed by hand from the rule (sorted by UTF-16 code
// units, joined, MD5 of the UTF-8 bytes) with python3 hashlib.
struct HashCase {
    const char *name;
    QStringList texts;
    const char *md5;
};

// Cases print as their names.
void PrintTo(const HashCase &row, std::ostream *out)
{
    *out << row.name;
}

class SortAndHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(SortAndHash, KnownAnswer)
{
    EXPECT_EQ(KZHttpRequest::sortAndHashCoder(GetParam().texts), QString::fromLatin1(GetParam().md5));
}

INSTANTIATE_TEST_SUITE_P(
    Rule, SortAndHash,
    ::testing::Values(
        // timestamp, device id (digit 3), "511", "USERLOGINV2", "ZURODIR", word ("U" before "Z")
        HashCase{.name = "DeviceIdStartsWithDigit",
                 .texts = {QStringLiteral("3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b"), QStringLiteral("511"),
                           QStringLiteral("ZURODIR"), QStringLiteral("USERLOGINV2"), QStringLiteral("1700000000123"),
                           QStringLiteral("kzrqm")},
                 .md5 = "b6241a46a6f5d93a31f1883c36044ee8"},
        // a device id of a-f sorts after the upper-case codes, before the word
        HashCase{.name = "DeviceIdStartsWithLetter",
                 .texts = {QStringLiteral("c0ffee00-1111-2222-3333-444455556666"), QStringLiteral("511"),
                           QStringLiteral("ZURODIR"), QStringLiteral("USERLOGINV2"), QStringLiteral("1700000000123"),
                           QStringLiteral("kzrqm")},
                 .md5 = "63e42ba0a583d5d0b9f72eda3b2300df"},
        // an unknown file's empty code sorts first
        HashCase{.name = "EmptyServiceCode",
                 .texts = {QStringLiteral("mdevice"), QStringLiteral("511"), QStringLiteral("ZURODIR"),
                           QStringLiteral(""), QStringLiteral("1700000000123"), QStringLiteral("kzrqm")},
                 .md5 = "4ec8adcc302fbadb76294465725aff83"},
        // "-" before digits; two empty texts
        HashCase{.name = "DashAndEmptyTexts",
                 .texts = {QStringLiteral("kzrqm"), QStringLiteral(""), QStringLiteral("511"), QStringLiteral("-1"),
                           QStringLiteral("ZURODIR"), QStringLiteral("")},
                 .md5 = "0ea6d2802d4f3b664e3a0ee1992705a2"},
        // code units, not code points: U+1F600 (D83D DE00) before U+FF01
        HashCase{
            .name = "CodeUnitOrder",
            .texts = {QString::fromUtf8("\xEF\xBC\x81"), QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("1")},
            .md5 = "3b1c362101eb3d7ada49c8e4b73dfbbd"}),
    TestKit::RowName());

QByteArray kDeviceIdBytes()
{
    return GlobalData::shareInstance().deviceUUID.toUtf8();
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString header(const AppHttpClient &client, const char *name)
{
    return client.defaultValueForHeader(name);
}

class Signing : public FreshHomeTest {
protected:
    void SetUp() override
    {
        GlobalData &state = GlobalData::shareInstance();
        state.deviceUUID = QStringLiteral("3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b");
        state.currentNode.proCode = QStringLiteral("32");
        version = TestKit::overrideApplicationVersion(QStringLiteral("2.3"));
    }

    TestKit::ScopedOverride version;

    // The HASH the platform expects for the headers now on the client.
    static QString expectedHash(const AppHttpClient &client)
    {
        return KZHttpRequest::sortAndHashCoder({header(client, "deviceId"), header(client, "APPCLIENTCODE"),
                                                header(client, "APPCODE"), header(client, "APPSERVERCODE"),
                                                header(client, "TIMESTAMP"), AppConfig::shared().signWord()});
    }

    AppHttpClient client{QUrl(QStringLiteral("https://127.0.0.1:1/zurodirform-web/service/"))};
};

TEST_F(Signing, ServiceCodeTableHasTheFixedRowsInOrder)
{
    const auto &table = AppHttpClient::serviceCodeTable();
    ASSERT_EQ(table.size(), 56);
    EXPECT_EQ(table.first().first, QStringLiteral("busUserDeviceAuth.do"));
    EXPECT_EQ(table.at(8), qMakePair(QStringLiteral("appnameV3.do"), QStringLiteral("appnameV3")));
    EXPECT_EQ(table.last(), qMakePair(QStringLiteral("synDesktopInfo.do"), QStringLiteral("SYNDESKTOPINFO")));
    EXPECT_EQ(client.kzHeadDic().size(), 56);
}

TEST_F(Signing, PathGivesServiceCodeThroughTableAndRemap)
{
    struct Case {
        const char *path;
        const char *code;
        bool remapped;
    };
    const Case cases[] = {
        {.path = "extuser/userLoginV2.do", .code = "USERLOGINV2", .remapped = false},
        {.path = "category/detailV2.do", .code = "detailV2", .remapped = false},
        {.path = "extuser/uploadUserHead.do", .code = "EXTUPLOADUSERHEAD", .remapped = false},
        {.path = "extuser/registerAccount2.do", .code = "REGISTERACCOUNTENCRYPT", .remapped = false},
        {.path = "app/notInTheTable.do", .code = "", .remapped = false},
        {.path = "extuser/userLoginV2.do", .code = "USERLOGINV3", .remapped = true},
        {.path = "extuser/getAccountList.do", .code = "GETACCOUNTLIST", .remapped = true}, // not named by the remap
        {.path = "app/notInTheTable.do", .code = "", .remapped = true}, // a blank code is not remapped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        if (c.remapped)
            defaults.setObject(QVariantMap{{QStringLiteral("USERLOGINV2"), QStringLiteral("USERLOGINV3")},
                                           {QString(), QStringLiteral("NEVER")}},
                               QStringLiteral("newestServerCodeDic"));
        else
            defaults.removeObjectForKey(QStringLiteral("newestServerCodeDic"));
        client.addKZHeaderWithPath(QString::fromLatin1(c.path), std::nullopt);
        EXPECT_EQ(header(client, "APPSERVERCODE"), QString::fromLatin1(c.code));
        EXPECT_EQ(header(client, "HASH"), expectedHash(client));
    }
}

TEST_F(Signing, WritesDeviceAndSignatureHeaders)
{
    const QJsonObject parameters{{QStringLiteral("proCode"), QStringLiteral("32")}, {QStringLiteral("n"), 1}};
    const auto body = client.addKZHeaderWithPath(QStringLiteral("extuser/userLoginV2.do"), parameters);

    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, QByteArray(R"({"n":1,"proCode":"32"})"));
    const QString timestamp = header(client, "TIMESTAMP");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{13}$")).match(timestamp).hasMatch())
        << timestamp.toStdString();
    EXPECT_EQ(header(client, "HASHDATA"), md5Hex(*body + timestamp.toUtf8() + kDeviceIdBytes()));
    EXPECT_EQ(header(client, "HASH"), expectedHash(client));
    EXPECT_EQ(header(client, "APPCLIENTCODE"), QStringLiteral("511"));
    EXPECT_EQ(header(client, "APPCODE"), QStringLiteral("ZURODIR"));
    EXPECT_EQ(header(client, "User-Agent"), QStringLiteral("RQM_iOS_External/2.3.41"));
    EXPECT_EQ(header(client, "proCode"), QStringLiteral("32"));
    EXPECT_EQ(header(client, "deviceId"), GlobalData::shareInstance().deviceUUID);
    EXPECT_EQ(header(client, "lockStatus"), QStringLiteral("0")); // no keychain item
    EXPECT_EQ(header(client, "brand"), QStringLiteral("iphone"));
    EXPECT_EQ(header(client, "osType"), QStringLiteral("1"));
    EXPECT_EQ(header(client, "Accept-Charset"), QStringLiteral("utf-8"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\*[0-9]+$")).match(header(client, "scrSize")).hasMatch());
    EXPECT_EQ(header(client, "Accept"), QStringLiteral("application/json"));
}

TEST_F(Signing, HashDataStaysWithoutParametersAndBadPathsKeepTheSignature)
{
    client.addKZHeaderWithPath(QStringLiteral("extuser/userLoginV2.do"), QJsonObject{{QStringLiteral("a"), 1}});
    const QString hashData = header(client, "HASHDATA");
    ASSERT_FALSE(hashData.isEmpty());

    client.addKZHeaderWithPath(QStringLiteral("extuser/getAccountList.do"), std::nullopt);
    EXPECT_EQ(header(client, "HASHDATA"), hashData);
    EXPECT_EQ(header(client, "APPSERVERCODE"), QStringLiteral("GETACCOUNTLIST"));

    const QString timestamp = header(client, "TIMESTAMP");
    for (const QString &bad : {QString(), QStringLiteral("  "), QStringLiteral("noSlash.do")}) {
        SCOPED_TRACE(bad.toStdString());
        client.addKZHeaderWithPath(bad, QJsonObject{{QStringLiteral("b"), 2}});
        EXPECT_EQ(header(client, "APPSERVERCODE"), QStringLiteral("GETACCOUNTLIST"));
        EXPECT_EQ(header(client, "TIMESTAMP"), timestamp);
        EXPECT_EQ(header(client, "HASHDATA"), hashData);
    }
}

TEST_F(Signing, EachBuiltRequestCarriesItsOwnSignature)
{
    // Two threads sign and build on one client; no request may carry headers
    // of the other's signing.
    auto run = [this](const QString &path, int marker, QList<AppHttpClient::SignedRequest> *out) {
        for (int i = 0; i < 200; ++i)
            out->append(
                client.signedRequest(path, QJsonObject{{QStringLiteral("m"), marker}, {QStringLiteral("i"), i}}));
    };
    QList<AppHttpClient::SignedRequest> logins;
    QList<AppHttpClient::SignedRequest> accounts;
    std::thread a(run, QStringLiteral("extuser/userLoginV2.do"), 1, &logins);
    std::thread b(run, QStringLiteral("extuser/getAccountList.do"), 2, &accounts);
    a.join();
    b.join();
    for (const auto *list : {&logins, &accounts}) {
        for (const AppHttpClient::SignedRequest &signedRequest : *list) {
            const QNetworkRequest &r = signedRequest.request;
            ASSERT_TRUE(signedRequest.body.has_value());
            const bool login = list == &logins;
            EXPECT_EQ(r.rawHeader("APPSERVERCODE"), login ? QByteArray("USERLOGINV2") : QByteArray("GETACCOUNTLIST"));
            EXPECT_EQ(QString::fromLatin1(r.rawHeader("HASH")),
                      KZHttpRequest::sortAndHashCoder(
                          {QString::fromUtf8(r.rawHeader("deviceId")), QStringLiteral("511"), QStringLiteral("ZURODIR"),
                           QString::fromUtf8(r.rawHeader("APPSERVERCODE")), QString::fromUtf8(r.rawHeader("TIMESTAMP")),
                           AppConfig::shared().signWord()}));
            EXPECT_EQ(QString::fromLatin1(r.rawHeader("HASHDATA")),
                      md5Hex(*signedRequest.body + r.rawHeader("TIMESTAMP") + r.rawHeader("deviceId")));
        }
    }
}

TEST_F(Signing, LockStatusFollowsTheKeychainFlag)
{
    struct Case {
        QVariant item;
        const char *expected;
    };
    const Case cases[] = {
        {.item = QVariant(), .expected = "0"},
        {.item = QVariantMap{{QStringLiteral("com.app.outside.locked"), QStringLiteral("1")}}, .expected = "1"},
        {.item = QVariantMap{{QStringLiteral("com.app.outside.locked"), QStringLiteral("0")}}, .expected = "0"},
        {.item = QVariantMap{{QStringLiteral("com.app.outside.locked"), QStringLiteral(" ")}}, .expected = "0"},
        {.item = QVariantMap{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("x")}}, .expected = "0"},
    };
    for (const Case &c : cases) {
        if (c.item.isValid())
            CHKeychain::save(QStringLiteral("com.app.outside"), c.item);
        else
            CHKeychain::deleteItem(QStringLiteral("com.app.outside"));
        client.addKZHeaderWithPath(QStringLiteral("user/checkDeviceLocked.do"), std::nullopt);
        EXPECT_EQ(header(client, "lockStatus"), QString::fromLatin1(c.expected));
    }
}

TEST_F(Signing, BaseAddressGetsTrailingSlashAndPathsResolveBelowIt)
{
    KZHttpClient plain(QUrl(QStringLiteral("http://example.test/root")));
    EXPECT_EQ(plain.baseURL().toString(), QStringLiteral("http://example.test/root/"));
    EXPECT_EQ(plain.requestWithPath(QStringLiteral("app/getAppVersion.do")).url().toString(),
              QStringLiteral("http://example.test/root/app/getAppVersion.do"));
    const QString language = plain.defaultValueForHeader("Accept-Language");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[^;]+;q=1(, [^;]+;q=0\\.[5-9]){0,5}$")).match(language).hasMatch())
        << language.toStdString();
}

TEST_F(Signing, HandBuiltHeadersCarryTheirCodes)
{
    struct Case {
        const char *name;
        std::function<void(QNetworkRequest &)> add;
        const char *clientCode;
        const char *appCode;
        const char *serverCode;
    };
    const Case cases[] = {
        {.name = "addKZHeader",
         .add = [](QNetworkRequest &r) { KZURLRequest::addKZHeader(r); },
         .clientCode = "511",
         .appCode = "ZURODIR",
         .serverCode = "DOWNLOAD"},
        {.name = "download flag set",
         .add = [](QNetworkRequest &r) { KZURLRequest::addDownloadHeader(r, true, "ICON"); },
         .clientCode = "511",
         .appCode = "ZURODIRIM",
         .serverCode = "ICON"},
        {.name = "download flag clear",
         .add = [](QNetworkRequest &r) { KZURLRequest::addDownloadHeader(r, false, "DOWNLOAD"); },
         .clientCode = "511",
         .appCode = "ZURODIR",
         .serverCode = "DOWNLOAD"},
        {.name = "saveblock",
         .add = [](QNetworkRequest &r) { KZURLRequest::addUploadHeader(r, "category/saveblock.do"); },
         .clientCode = "ZURODIR",
         .appCode = "ZURODIR",
         .serverCode = "SAVEBLOCK"},
        {.name = "avatar",
         .add = [](QNetworkRequest &r) { KZURLRequest::addUploadHeader(r, "extuser/uploadUserHead.do"); },
         .clientCode = "ZURODIR",
         .appCode = "ZURODIR",
         .serverCode = "EXTUPLOADUSERHEAD"},
        {.name = "other upload",
         .add = [](QNetworkRequest &r) { KZURLRequest::addUploadHeader(r, "file/upload.do"); },
         .clientCode = "ZURODIR",
         .appCode = "ZURODIR",
         .serverCode = "UPLOAD"},
        {.name = "web app",
         .add = [](QNetworkRequest &r) { KZURLRequest::addUploadHeaderwithappCode(r, "APPX", "SVC"); },
         .clientCode = "APPX",
         .appCode = "APPX",
         .serverCode = "SVC"},
    };
    GlobalData::shareInstance().qnServerCode.downloadUrl = QStringLiteral("https://127.0.0.1/zurodirform-web/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1/x")));
        c.add(request);
        EXPECT_EQ(request.rawHeader("APPCLIENTCODE"), QByteArray(c.clientCode));
        EXPECT_EQ(request.rawHeader("APPCODE"), QByteArray(c.appCode));
        EXPECT_EQ(request.rawHeader("APPSERVERCODE"), QByteArray(c.serverCode));
        EXPECT_EQ(request.rawHeader("deviceId"), kDeviceIdBytes());
        EXPECT_EQ(request.rawHeader("User-Agent"), QByteArray("RQM_iOS_External/2.3.41"));
        const QString hash = KZHttpRequest::sortAndHashCoder(
            {QString::fromLatin1(c.clientCode), QString::fromLatin1(c.appCode), QString::fromLatin1(c.serverCode),
             QString::fromUtf8(request.rawHeader("TIMESTAMP")), QString::fromUtf8(kDeviceIdBytes()),
             AppConfig::shared().signWord()});
        EXPECT_EQ(request.rawHeader("HASH"), hash.toLatin1());
        for (const char *absent : {"HASHDATA", "lockStatus", "proCode", "osType"})
            EXPECT_FALSE(request.hasRawHeader(absent)) << absent;
    }
}

TEST_F(Signing, DownloadHeadersGoOnlyToTheNodesDownloadHost)
{
    GlobalData::shareInstance().qnServerCode.downloadUrl = QStringLiteral("https://node.example:8443/zurodirform-web/");
    const struct {
        const char *name;
        const char *url;
        bool signedHeaders;
    } cases[] = {
        {.name = "same origin", .url = "https://node.example:8443/download/a.zip", .signedHeaders = true},
        {.name = "host in other case", .url = "https://NODE.example:8443/a.zip", .signedHeaders = true},
        {.name = "root inside another host's address",
         .url = "https://evil.example/?u=https://node.example:8443/zurodirform-web/",
         .signedHeaders = false},
        {.name = "host as a prefix", .url = "https://node.example.evil.example:8443/a.zip", .signedHeaders = false},
        {.name = "other port", .url = "https://node.example/a.zip", .signedHeaders = false},
        {.name = "plain http", .url = "http://node.example:8443/a.zip", .signedHeaders = false},
        {.name = "user info", .url = "https://node.example:8443@evil.example/a.zip", .signedHeaders = false},
    };
    for (const auto &c : cases) {
        QNetworkRequest request{QUrl(QString::fromLatin1(c.url))};
        KZURLRequest::addKZHeader(request);
        for (const char *header : {"HASH", "deviceId", "TIMESTAMP", "APPCODE"})
            EXPECT_EQ(request.hasRawHeader(header), c.signedHeaders) << c.name << " " << header;
    }
    // A relative address joins the node's; an absolute one is never glued to it.
    EXPECT_EQ(KZURLRequest::downloadAddress(QStringLiteral("download/a.zip")),
              QStringLiteral("https://node.example:8443/zurodirform-web/download/a.zip"));
    EXPECT_EQ(KZURLRequest::downloadAddress(QStringLiteral("https://cdn.example/a.zip")),
              QStringLiteral("https://cdn.example/a.zip"));
}

TEST_F(Signing, HandBuiltHeadersAppendToPresentOnesButReplaceUserAgent)
{
    GlobalData::shareInstance().qnServerCode.downloadUrl = QStringLiteral("https://127.0.0.1/zurodirform-web/");
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1/x")));
    request.setRawHeader("APPCODE", "OLD");
    request.setRawHeader("User-Agent", "Other/1");
    KZURLRequest::addKZHeader(request);
    EXPECT_EQ(request.rawHeader("APPCODE"), QByteArray("OLD,ZURODIR"));
    EXPECT_EQ(request.rawHeader("User-Agent"), QByteArray("RQM_iOS_External/2.3.41"));

    const QByteArray firstStamp = request.rawHeader("TIMESTAMP");
    KZURLRequest::addKZHeader(request);
    EXPECT_TRUE(request.rawHeader("TIMESTAMP").startsWith(firstStamp + ','));
    EXPECT_EQ(request.rawHeader("APPSERVERCODE"), QByteArray("DOWNLOAD,DOWNLOAD"));
}

} // namespace

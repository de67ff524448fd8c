/*
 * Tests the in-process HTTPS test platform, the bare HTTPS server beneath it and the standalone
 * testplatform program. They cover the self-signed certificate, the demo node directory, the
 * request-signature rule, scripted and handled answers, the JSON-lines request log, package
 * downloads, keep-alive, refusals of malformed requests, connection limits and the push server.
 * Requests reach the platform in two ways. One is QNetworkAccessManager (send/post) where ordinary
 * framing is enough; the other is hand-written bytes over a QSslSocket (rawRequest, exchange,
 * readResponse) where the test needs every header byte and its order under control. Each fixture
 * test starts its own platform in SetUp and then compares what it sent with what the platform
 * recorded in requests().
 */
#include "TestPlatform.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "HttpsServer.h"
#include "KZXMPPManager.h"
#include "SelfSignedCertificate.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using testplatform::Answer;
using testplatform::RecordedRequest;
using testplatform::TestPlatform;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Of these four paths, only kLogin has its signature checked in these tests: DemoNodeDirectory
// finds no checked request among getPro, getCompany and the service-code refresh.
const QString kLogin = QStringLiteral("/zurodirform-web/service/extuser/userLoginV2.do");
const QString kGetPro = QStringLiteral("/zurodirform-node/service/node/getPro.do");
const QString kGetCompany = QStringLiteral("/zurodirform-node/service/node/getCompany.do");
const QString kServiceCodes = QStringLiteral("/zurodirform-web/service/app/getServiceCodes.do");

// Signature values worked out by hand (python3 hashlib) from the platform's rule.
const QByteArray kDeviceId = "3b6f2c1e-9a4d-4e8b-b1f0-7c2d5e8a9f10";
// The timestamp is part of the signed data, so changing it, the device id, the body or the sign
// word makes every hash below wrong; each would have to be worked out again.
const QByteArray kTimestamp = "1700000000123";
// HASHDATA covers these exact bytes, spaces and key order included: the "body changed" case alters
// one digit and must be refused.
const QByteArray kLoginBody = R"({"nameCode":"13800000000","password":"x"})";
// sorted: timestamp, device id, "511", "USERLOGINV2", "ZURODIR", "kzrqm"
const QByteArray kLoginHash = "abc7543d4a67b829c14dd69bf80ea93f";
// The digest sent as HASHDATA for kLoginBody; the "wrong HASHDATA" case sends kLoginHash in its
// place.
const QByteArray kLoginHashData = "551cae46c3f530c3753ef8b9fdc3a426";
// empty device id and service code, word "abcde": timestamp, "511", "ZURODIR", "abcde"
const QByteArray kBareHash = "7f364d222277ac71cc9effe194134ada";
// device id "设备a", codes ZURODIR/ZURODIR/UPLOAD, word "abcde"
const QByteArray kUploadHash = "7b4893ded8455e613a07f01cf05c882c";

// Headers of a valid signed login under the default sign word; the signature cases derive theirs
// from it with with() and without(). Their order is the order sent, and
// SignedRequestIsAcceptedAndRecordedExactly expects the recorded headers in that same order.
Headers loginHeaders()
{
    return {{"deviceId", kDeviceId},      {"APPCLIENTCODE", "511"},
            {"APPCODE", "ZURODIR"},       {"APPSERVERCODE", "USERLOGINV2"},
            {"TIMESTAMP", kTimestamp},    {"HASH", kLoginHash},
            {"HASHDATA", kLoginHashData}, {"Content-Type", "application/json; charset=UTF-8"}};
}

// Takes the list by value and returns a copy with every header of exactly that name removed; the
// match is case-sensitive, so "hash" would remove nothing.
Headers without(Headers headers, const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first == name; });
    return headers;
}

// Replaces the value of each header with exactly that name. A name that is not present is not
// added: the list then comes back unchanged.
Headers with(Headers headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first == name)
            h.second = value;
    }
    return headers;
}

// One parsed answer; a Response built by default has status 0, which no HTTP answer has.
struct Response {
    int status = 0;
    Headers headers;
    QByteArray body;
    // Returns the first header whose name matches without regard to case. An absent header and one
    // with an empty value both give an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // A body that is not a JSON object yields an empty object, so key checks on it fail instead of
    // throwing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Always a POST with Host first, then the given headers in their order, then a Content-Length
// worked out from the body (0 when it is empty). A headers list that carries its own
// Content-Length therefore sends two.
QByteArray rawRequest(const QString &path, const Headers &headers, const QByteArray &body)
{
    QByteArray text = "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return text;
}

// Reads one whole answer (Content-Length framing) from the socket.
std::optional<Response> readResponse(QSslSocket &socket)
{
    // The bytes gathered so far; each poll of the wait below appends whatever the socket has
    // buffered.
    QByteArray buffer;
    std::optional<Response> response;
    // bodyStart stays -1 until the blank line ending the header block is found, so the header is
    // parsed only once.
    qsizetype bodyStart = -1;
    qint64 length = -1;
    // Example: if "\r\n\r\n" starts at index 40, bodyStart is 44, and with Content-Length 5 the
    // wait ends once the buffer holds 49 bytes.
    const bool done = TestKit::waitUntil([&] {
        buffer += socket.readAll();
        if (bodyStart < 0) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            // Skips the four bytes of "\r\n\r\n" itself.
            bodyStart = end + 4;
            response.emplace();
            // Lines are split on '\n' only; the trimmed() below drops the '\r' left at each line's
            // end.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // The status is the second space-separated field of the status line, "200" in
            // "HTTP/1.1 200 OK"; a malformed line gives 0.
            response->status = lines.first().split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                response->headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
            // With no Content-Length header, toLongLong of an empty value is 0, so the answer ends
            // at its header block.
            length = response->header("Content-Length").toLongLong();
        }
        // Before the header block is complete the lambda returns false earlier, so -1 is never
        // compared here.
        return buffer.size() - bodyStart >= length;
    });
    // done is false when the wait ran out before a whole answer arrived; response is only filled
    // once a header block was seen.
    if (!done || !response)
        return std::nullopt;
    // Bytes past the declared length are dropped with the local buffer, so callers read one answer
    // before writing the next request.
    response->body = buffer.mid(bodyStart, length);
    return response;
}

// Each test gets a fresh user home from FreshHomeTest and its own platform; the ASSERT in SetUp
// stops the test when the platform cannot start.
class TestPlatformTest : public FreshHomeTest {
protected:
    void SetUp() override { ASSERT_TRUE(platform.start()); }

    // setCaCertificates replaces the whole anchor list, so the platform's certificate is the only
    // one trusted, not one added to the system's.
    QSslConfiguration trusting() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates({platform.certificate()});
        return config;
    }

    // The wait ends on either outcome, and its result is not checked: callers must test
    // isEncrypted() before using the socket.
    std::unique_ptr<QSslSocket> connectTrusted(const QString &host = QStringLiteral("127.0.0.1"))
    {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(trusting());
        socket->connectToHostEncrypted(host, platform.port());
        TestKit::waitUntil(
            [&] { return socket->isEncrypted() || socket->state() == QAbstractSocket::UnconnectedState; });
        return socket;
    }

    // Opens a new connection for each call, so no state carries over between requests. It returns
    // nullopt when the handshake fails or when no whole answer arrives in time.
    std::optional<Response> exchange(const QString &path, const Headers &headers, const QByteArray &body)
    {
        auto socket = connectTrusted();
        if (!socket->isEncrypted())
            return std::nullopt;
        // Writing before the read is fine: readResponse pulls the answer through the same socket's
        // buffer.
        socket->write(rawRequest(path, headers, body));
        return readResponse(*socket);
    }

    // The caller owns the returned reply. All requests share the fixture's manager, which may
    // reuse a connection; that is why the certificate test builds a manager of its own.
    QNetworkReply *send(const QString &path, const QByteArray &body,
                        const QByteArray &contentType = "application/json; charset=UTF-8",
                        const QString &host = QStringLiteral("127.0.0.1"))
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(platform.port()).arg(path)));
        request.setSslConfiguration(trusting());
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        return network.post(request, body);
    }

    // Posts and waits for the whole answer.
    Response post(const QString &path, const QByteArray &body,
                  const QByteArray &contentType = "application/json; charset=UTF-8")
    {
        // Sixty seconds covers the 10 MiB upload of LargeBodyArrivesIntact. This is an EXPECT, not
        // an ASSERT: on a timeout the function still returns, with status 0 and whatever body was
        // read.
        std::unique_ptr<QNetworkReply> reply(send(path, body, contentType));
        EXPECT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(60)));
        Response response;
        // An answer without an HTTP status attribute gives 0.
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append(pair);
        response.body = reply->readAll();
        return response;
    }

    TestPlatform platform;
    QNetworkAccessManager network;
};

TEST_F(TestPlatformTest, CertificateIsItsOwnAnchorForBothLocalNames)
{
    const QSslCertificate cert = platform.certificate();
    EXPECT_TRUE(cert.isSelfSigned());
    const auto names = cert.subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The effective date must lie at least 23 hours back, and the expiry at least ten years ahead
    // less two days.
    EXPECT_LE(cert.effectiveDate(), now.addSecs(-23 * 3600));
    EXPECT_GE(cert.expiryDate(), now.addYears(10).addDays(-2));

    QTemporaryDir dir;
    const QString pem = dir.filePath(QStringLiteral("cert.pem"));
    ASSERT_TRUE(platform.writeCertificate(pem));
    // value(0) gives a null certificate when the file holds none, which then fails the comparison.
    EXPECT_EQ(QSslCertificate::fromPath(pem).value(0), cert);

    platform.setAnswer(kGetPro, Answer::json(QJsonObject{{QStringLiteral("ok"), true}}));
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        // Both names must pass the handshake, which proves each is in the certificate's
        // alternative names.
        std::unique_ptr<QNetworkReply> reply(send(kGetPro, "{}", "application/json", host));
        ASSERT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << host.toStdString();
    }

    // Without the certificate among its anchors a client must refuse the server
    // (a manager of its own: no connection to reuse).
    QNetworkAccessManager plain;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(platform.port()).arg(kGetPro)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The default configuration lacks the platform's certificate, so the request must fail at the
    // handshake and not later.
    std::unique_ptr<QNetworkReply> reply(plain.post(request, QByteArray("{}")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
}

TEST_F(TestPlatformTest, DemoNodeDirectory)
{
    // Loads the fixed directory of two provinces with two cities each; the counts below depend on
    // it.
    platform.loadDemoData();

    // getPro is sent with an empty body and needs no signature.
    const QJsonObject provinces = post(kGetPro, QByteArray()).json();
    EXPECT_TRUE(provinces[QStringLiteral("succ")].toBool());
    EXPECT_EQ(provinces[QStringLiteral("result")][QStringLiteral("code")].toString(), QStringLiteral("000000"));
    // Six entries: two provinces and four cities.
    const QJsonArray list = provinces[QStringLiteral("result")][QStringLiteral("data")].toArray();
    // Two provinces, each with two cities below it.
    ASSERT_EQ(list.size(), 6);
    int provincesCount = 0;
    for (const QJsonValue &entry : list)
        provincesCount += entry[QStringLiteral("parentPro")].toString() == QStringLiteral("0") ? 1 : 0;
    EXPECT_EQ(provincesCount, 2);
    QStringList proCodes;
    for (const QJsonValue &entry : list) {
        // Every field is checked to be a string, codes included, not a number.
        for (const char *key : {"id", "areaId", "parentPro", "proCode", "proName", "roleCode"})
            EXPECT_TRUE(entry[QLatin1String(key)].isString()) << key;
        proCodes << entry[QStringLiteral("proCode")].toString();
    }

    // Every one of the six codes, city or province, must list exactly two nodes, one of them the
    // head office with comCode "000000".
    for (const QString &proCode : proCodes) {
        const QJsonObject nodes =
            post(kGetCompany, QJsonDocument(QJsonObject{{QStringLiteral("proCode"), proCode}}).toJson()).json();
        EXPECT_TRUE(nodes[QStringLiteral("succ")].toBool());
        const QJsonArray entries = nodes[QStringLiteral("result")][QStringLiteral("data")].toArray();
        ASSERT_EQ(entries.size(), 2);
        QStringList comCodes;
        for (const QJsonValue &entry : entries) {
            comCodes << entry[QStringLiteral("comCode")].toString();
            // Each node points the app back at this platform for HTTPS, and at a fixed local port
            // for push.
            EXPECT_EQ(entry[QStringLiteral("zurodirUrlHttps")].toString(), platform.host());
            EXPECT_EQ(entry[QStringLiteral("pushserverUrl")].toString(), QStringLiteral("127.0.0.1:5222"));
            // Only the node of one city has a web home page; the head office has none.
            const bool webHome = proCode == QLatin1String(testplatform::DemoData::kWebviewProCode) &&
                                 entry[QStringLiteral("comCode")].toString() != QLatin1String("000000");
            // toInt(-1) turns a missing or non-numeric field into -1, which matches neither 0 nor
            // 1, so such a field fails.
            EXPECT_EQ(entry[QStringLiteral("useWebview")].toInt(-1), webHome ? 1 : 0);
            EXPECT_FALSE(entry[QStringLiteral("comName")].toString().isEmpty());
            EXPECT_TRUE(entry[QStringLiteral("portalType")].isDouble());
            EXPECT_TRUE(entry[QStringLiteral("portalAddress")].isString());
        }
        EXPECT_TRUE(comCodes.contains(QStringLiteral("000000")));
        EXPECT_EQ(comCodes.count(QStringLiteral("000000")), 1);
    }

    // An unknown province code is refused inside the envelope: succ is false, the code is not the
    // success code, and no data key is present.
    const QJsonObject unknown = post(kGetCompany, R"({"proCode":"99"})").json();
    EXPECT_FALSE(unknown[QStringLiteral("succ")].toBool());
    EXPECT_NE(unknown[QStringLiteral("result")][QStringLiteral("code")].toString(), QStringLiteral("000000"));
    EXPECT_FALSE(unknown[QStringLiteral("result")].toObject().contains(QStringLiteral("data")));

    // The refresh of the service codes is sent unsigned and must pass.
    const QJsonObject codes = post(kServiceCodes, QByteArray()).json();
    EXPECT_TRUE(codes[QStringLiteral("succ")].toBool());
    // The refresh answers with an empty object as its data.
    EXPECT_EQ(codes[QStringLiteral("result")][QStringLiteral("data")], QJsonValue(QJsonObject()));

    // None of the requests in this test went through the signature check.
    for (const RecordedRequest &request : platform.requests())
        EXPECT_FALSE(request.signatureChecked) << request.path.toStdString();
}

TEST_F(TestPlatformTest, SignedRequestIsAcceptedAndRecordedExactly)
{
    // The answer is compared byte for byte below, so the platform must send it as scripted.
    const Answer answer = Answer::envelope(QJsonObject{{QStringLiteral("nameCode"), QStringLiteral("13800000000")}});
    platform.setAnswer(kLogin, answer);

    const Headers headers = loginHeaders();
    // The raw socket keeps the headers exactly as listed; the recorded copy is checked against
    // that order.
    const std::optional<Response> response = exchange(kLogin, headers, kLoginBody);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, answer.body);
    EXPECT_EQ(response->header("Content-Type"), answer.contentType);

    ASSERT_EQ(platform.requests(kLogin).size(), 1);
    const RecordedRequest request = platform.requests(kLogin).first();
    EXPECT_TRUE(request.signatureChecked);
    EXPECT_TRUE(request.signatureValid);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.body, kLoginBody);
    // The platform records headers as they arrived, in order and with their case: Host first, as
    // rawRequest writes it, and Content-Length last.
    Headers sent{{"Host", "127.0.0.1"}};
    sent += headers;
    sent.append({"Content-Length", QByteArray::number(kLoginBody.size())});
    EXPECT_EQ(request.headers, sent);
    // RecordedRequest's own lookup ignores case: "hashdata" finds HASHDATA.
    EXPECT_EQ(request.header("hashdata"), kLoginHashData);
    EXPECT_EQ(request.jsonBody()[QStringLiteral("nameCode")].toString(), QStringLiteral("13800000000"));
}

TEST_F(TestPlatformTest, SignatureRule)
{
    // One signed or unsigned request, with whether the platform must check it and whether the
    // check must pass. valid is false wherever checked is false.
    struct Case {
        const char *name;
        QString path;
        Headers headers = {};
        QByteArray body = {};
        QString signWord = {}; // empty: the configured one
        bool checked;
        bool valid;
    };
    // A path under the web root that takes multipart uploads, whose body is not JSON.
    const QString upload = QStringLiteral("/zurodirform-web/service/category/saveblock.do");
    // The device id is sent as raw UTF-8 bytes, so the signature must cover non-ASCII header
    // values too.
    const Headers uploadHeaders{{"deviceId", "设备a"},
                                {"APPCLIENTCODE", "ZURODIR"},
                                {"APPCODE", "ZURODIR"},
                                {"APPSERVERCODE", "UPLOAD"},
                                {"TIMESTAMP", kTimestamp},
                                {"HASH", kUploadHash},
                                {"Content-Type", "multipart/form-data; boundary=x"}};
    // No deviceId, APPSERVERCODE or HASHDATA; kBareHash was worked out with the missing ones as
    // empty.
    const Headers bareHeaders{
        {"APPCLIENTCODE", "511"}, {"APPCODE", "ZURODIR"}, {"TIMESTAMP", kTimestamp}, {"HASH", kBareHash}};
    // Reading the table: upper-case hex in HASH is refused, so the comparison is case-sensitive.
    // HASHDATA is needed only for a JSON body. Paths under the web root are checked, while the
    // service-code refresh and the node directory are not.
    const Case cases[] = {
        {.name = "valid",
         .path = kLogin,
         .headers = loginHeaders(),
         .body = kLoginBody,
         .checked = true,
         .valid = true},
        {.name = "wrong HASH",
         .path = kLogin,
         .headers = with(loginHeaders(), "HASH", "bbc7543d4a67b829c14dd69bf80ea93f"),
         .body = kLoginBody,
         .checked = true,
         .valid = false},
        {.name = "upper-case HASH",
         .path = kLogin,
         .headers = with(loginHeaders(), "HASH", kLoginHash.toUpper()),
         .body = kLoginBody,
         .checked = true,
         .valid = false},
        {.name = "wrong HASHDATA",
         .path = kLogin,
         .headers = with(loginHeaders(), "HASHDATA", kLoginHash),
         .body = kLoginBody,
         .checked = true,
         .valid = false},
        {.name = "body changed",
         .path = kLogin,
         .headers = loginHeaders(),
         .body = R"({"nameCode":"13800000001","password":"x"})",
         .checked = true,
         .valid = false},
        {.name = "missing HASH",
         .path = kLogin,
         .headers = without(loginHeaders(), "HASH"),
         .body = kLoginBody,
         .checked = true,
         .valid = false},
        {.name = "missing HASHDATA",
         .path = kLogin,
         .headers = without(loginHeaders(), "HASHDATA"),
         .body = kLoginBody,
         .checked = true,
         .valid = false},
        {.name = "other sign word",
         .path = kLogin,
         .headers = loginHeaders(),
         .body = kLoginBody,
         .signWord = QStringLiteral("abcde"),
         .checked = true,
         .valid = false},
        {.name = "no body needs no HASHDATA",
         .path = kLogin,
         .headers = without(loginHeaders(), "HASHDATA"),
         .checked = true,
         .valid = true},
        {.name = "missing headers count as empty",
         .path = kLogin,
         .headers = bareHeaders,
         .signWord = QStringLiteral("abcde"),
         .checked = true,
         .valid = true},
        {.name = "non-JSON body needs no HASHDATA",
         .path = upload,
         .headers = uploadHeaders,
         .body = "--x--",
         .signWord = QStringLiteral("abcde"),
         .checked = true,
         .valid = true},
        {.name = "unsigned service-code refresh", .path = kServiceCodes, .checked = false, .valid = false},
        {.name = "web root with HASH is checked",
         .path = QStringLiteral("/zurodirform-web/upload.do"),
         .headers = with(uploadHeaders, "HASH", kLoginHash),
         .body = "--x--",
         .signWord = QStringLiteral("abcde"),
         .checked = true,
         .valid = false},
        {.name = "node directory is unsigned", .path = kGetPro, .checked = false, .valid = false},
    };
    // The same answer serves every path, so an unchecked or valid request is told apart from a
    // refusal by its body alone.
    const Answer ok = Answer::envelope(QStringLiteral("ok"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case, so the size check below counts only this case's request.
        platform.clearRequests();
        // The sign word persists on the platform across loop iterations, so each case sets it
        // again, with the configured word when the case gives none.
        platform.setSignWord(c.signWord.isEmpty() ? QStringLiteral("kzrqm") : c.signWord);
        // Every case's path is given an answer, so a refusal can only come from the signature
        // check and never from an unknown path.
        platform.setAnswer(c.path, ok);
        const std::optional<Response> response = exchange(c.path, c.headers, c.body);
        ASSERT_TRUE(response);
        ASSERT_EQ(platform.requests().size(), 1);
        const RecordedRequest request = platform.requests().first();
        EXPECT_EQ(request.signatureChecked, c.checked);
        EXPECT_EQ(request.signatureValid, c.valid);
        // A refused signature still comes back as HTTP 200; the refusal lives in the envelope.
        EXPECT_EQ(response->status, 200);
        if (c.checked && !c.valid) {
            const QJsonObject refusal = response->json();
            EXPECT_EQ(refusal[QStringLiteral("succ")], QJsonValue(false));
            // The refusal has code "999999" and a fixed message, with no data key.
            EXPECT_EQ(refusal[QStringLiteral("result")].toObject(),
                      (QJsonObject{{QStringLiteral("code"), QStringLiteral("999999")},
                                   {QStringLiteral("msg"), QStringLiteral("签名校验失败")}}));
        } else {
            EXPECT_EQ(response->body, ok.body);
        }
    }
}

TEST_F(TestPlatformTest, DefaultSignWordComesFromConfiguration)
{
    // No setSignWord here: the login hash was made with the word the configuration gives, so
    // passing proves that word is the default.
    platform.setAnswer(kLogin, Answer::envelope(QJsonObject()));
    ASSERT_TRUE(exchange(kLogin, loginHeaders(), kLoginBody));
    ASSERT_EQ(platform.requests(kLogin).size(), 1);
    EXPECT_TRUE(platform.requests(kLogin).first().signatureValid);
}

TEST_F(TestPlatformTest, ScriptedAnswersInOrder)
{
    // The same path gets two queued answers, a standing answer and then a handler; the posts below
    // show which one answers each request.
    const QString path = QStringLiteral("/zurodirform-node/service/scripted.do");
    Answer status444 = Answer::raw(444, "gone", "text/plain");
    // A header added to an answer must reach the client alongside the answer's own Content-Type.
    status444.headers.append({QByteArray("X-Extra"), QByteArray("1")});
    platform.queueAnswer(path, Answer::json(1));
    platform.queueAnswer(path, status444);
    platform.setAnswer(path, Answer::json(QStringLiteral("standing")));
    platform.setHandler(path,
                        [](const RecordedRequest &request) { return Answer::json(QString::fromUtf8(request.body)); });
    // A queued answer for another path, which clearAnswers must discard along with the rest.
    platform.queueAnswer(QStringLiteral("/zurodirform-node/service/other.do"), Answer::json(9));

    // Queued answers go first, in the order they were queued: "a" gets 1, then "b" gets the 444.
    Response first = post(path, "a");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, QByteArray("1"));
    Response second = post(path, "b");
    EXPECT_EQ(second.status, 444);
    EXPECT_EQ(second.body, QByteArray("gone"));
    EXPECT_EQ(second.header("X-Extra"), QByteArray("1"));
    EXPECT_EQ(second.header("Content-Type"), QByteArray("text/plain"));
    // With both a standing answer and a handler set, "c" and "d" get the handler's echo, the body
    // as a JSON string.
    EXPECT_EQ(post(path, "c").body, QByteArray("\"c\""));
    EXPECT_EQ(post(path, "d").body, QByteArray("\"d\""));

    // Clears the queues, the standing answers and the handler, so only the answer set next
    // remains.
    platform.clearAnswers();
    platform.setAnswer(path, Answer::json(QStringLiteral("standing")));
    EXPECT_EQ(post(path, "e").body, QByteArray("\"standing\""));
    EXPECT_EQ(post(path, "f").body, QByteArray("\"standing\""));
    // The other path's queued answer went with clearAnswers, so it now gets 404, as an unknown
    // path does.
    EXPECT_EQ(post(QStringLiteral("/zurodirform-node/service/other.do"), "g").status, 404);
    EXPECT_EQ(post(QStringLiteral("/nowhere"), "h").status, 404);
    // Six posts to this path, "a" to "f", and eight in all: requests answered with 404 are
    // recorded too.
    EXPECT_EQ(platform.requests(path).size(), 6);
    EXPECT_EQ(platform.requests().size(), 8);
}

TEST_F(TestPlatformTest, EnvelopeShapes)
{
    // The compact JSON lists keys in sorted order; by default the code is "000000" and the message
    // empty.
    EXPECT_EQ(Answer::envelope(QJsonArray{1}).body,
              QByteArray(R"({"result":{"code":"000000","data":[1],"msg":""},"succ":true})"));
    EXPECT_EQ(Answer::envelope(QJsonValue(QJsonValue::Null), QStringLiteral("1"), QStringLiteral("m")).body,
              QByteArray(R"({"result":{"code":"1","data":null,"msg":"m"},"succ":true})"));
    // A failure has succ false and no data key.
    EXPECT_EQ(Answer::failure(QStringLiteral("900001"), QStringLiteral("请稍后")).body,
              QByteArray(R"({"result":{"code":"900001","msg":"请稍后"},"succ":false})"));
    // json() takes the status as an optional second argument, 200 otherwise, and its body is the
    // bare JSON value.
    EXPECT_EQ(Answer::json(QJsonValue(true), 500).status, 500);
    EXPECT_EQ(Answer::json(QJsonValue(true)).body, QByteArray("true"));
}

TEST_F(TestPlatformTest, WaitsForRequestsSentMeanwhile)
{
    // Both replies are only started, never waited on, so the platform must be the one that waits
    // for the requests.
    platform.setAnswer(kGetPro, Answer::json(0));
    std::unique_ptr<QNetworkReply> one(send(kGetPro, "1"));
    std::unique_ptr<QNetworkReply> two(send(kGetPro, "2"));
    EXPECT_TRUE(platform.waitForRequests(kGetPro, 2));
    // Only two requests were sent, so waiting for a third must give up after the short limit given
    // and return false.
    EXPECT_FALSE(platform.waitForRequests(kGetPro, 3, 50));
}

TEST_F(TestPlatformTest, JsonLinesLogAppendsOneLinePerRequest)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("requests.jsonl"));
    // A line already in the file must remain: the platform appends and does not truncate.
    ASSERT_TRUE(TestKit::writeFile(logPath, "{\"earlier\":true}\n"));
    platform.setLogFile(logPath);
    platform.setAnswer(kGetPro, Answer::json(0));

    // The explicit length of 9 keeps the embedded NUL and the bytes after it, which a bare literal
    // would cut short.
    const QByteArray binary("\xff\xfe\x00\x01 text", 9);
    // A UTF-8 JSON body is logged as text in "body", without bodyEncoding.
    post(kGetPro, "{\"proName\":\"江苏\"}");
    post(kGetPro, binary, "application/octet-stream");
    // 100 KiB, large enough to be logged by size and SHA-256 digest instead of its bytes.
    const QByteArray large(100 * 1024, 'z');
    post(kGetPro, large, "application/octet-stream");

    const QList<QByteArray> lines = TestKit::readFile(logPath).split('\n');
    // The earlier line plus one per request, and the empty piece after the final newline.
    ASSERT_EQ(lines.size(), 5); // four lines and the end after the last newline
    EXPECT_TRUE(lines[4].isEmpty());
    // A large body is logged by size and digest only.
    const QJsonObject big = QJsonDocument::fromJson(lines[3]).object();
    EXPECT_FALSE(big.contains(QStringLiteral("body")));
    EXPECT_EQ(big[QStringLiteral("bodySize")].toInteger(), large.size());
    EXPECT_EQ(big[QStringLiteral("bodySha256")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()));
    const QJsonObject text = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(text[QStringLiteral("method")].toString(), QStringLiteral("POST"));
    EXPECT_EQ(text[QStringLiteral("path")].toString(), kGetPro);
    EXPECT_EQ(text[QStringLiteral("body")].toString(), QStringLiteral("{\"proName\":\"江苏\"}"));
    EXPECT_FALSE(text.contains(QStringLiteral("bodyEncoding")));
    // getPro is not a signed path, so the log records that no check was made.
    EXPECT_EQ(text[QStringLiteral("signatureChecked")], QJsonValue(false));
    bool hasContentType = false;
    for (const QJsonValue &header : text[QStringLiteral("headers")].toArray()) {
        if (header[QStringLiteral("name")].toString().compare(QStringLiteral("content-type"), Qt::CaseInsensitive) == 0)
            hasContentType = header[QStringLiteral("value")].toString().startsWith(QStringLiteral("application/json"));
    }
    EXPECT_TRUE(hasContentType);

    // Bytes that are not text are logged as base64 and marked as such.
    const QJsonObject bytes = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(bytes[QStringLiteral("bodyEncoding")].toString(), QStringLiteral("base64"));
    EXPECT_EQ(QByteArray::fromBase64(bytes[QStringLiteral("body")].toString().toLatin1()), binary);
    // The log line is exactly what toJson() gives for the recorded request; the second-to-last
    // request is the binary post.
    EXPECT_EQ(bytes, platform.requests().at(platform.requests().size() - 2).toJson());
}

TEST_F(TestPlatformTest, LargeBodyArrivesIntact)
{
    // 10 MiB filled from a generator seeded with 7, so each run sends the same bytes, 2,621,440
    // words of four bytes.
    QByteArray body(10 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(body.data()), body.size() / sizeof(quint32));
    const QString path = QStringLiteral("/zurodirform-node/service/bigfile.do");
    // The handler answers with the MD5 of what it received, so the client can compare without the
    // body coming back.
    platform.setHandler(path, [](const RecordedRequest &request) {
        return Answer::raw(200, QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex());
    });

    const Response response = post(path, body, "application/octet-stream");
    EXPECT_EQ(response.body, QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    ASSERT_EQ(platform.requests(path).size(), 1);
    // EXPECT_TRUE on == rather than EXPECT_EQ, so that a failure does not print both 10 MiB
    // arrays.
    EXPECT_TRUE(platform.requests(path).first().body == body);
}

TEST_F(TestPlatformTest, PackageFolderServesItsOwnZipFilesAsTheyAreNow)
{
    QTemporaryDir dir;
    const QString packages = dir.filePath(QStringLiteral("packages"));
    ASSERT_TRUE(QDir().mkpath(packages + QStringLiteral("/sub")));
    // A folder whose name ends in .zip, which must not be served as a package.
    ASSERT_TRUE(QDir().mkpath(packages + QStringLiteral("/folder.zip")));
    const QByteArray package("PK\x03\x04 a package");
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(packages + QStringLiteral("/app.zip"), package));
    ASSERT_TRUE(write(packages + QStringLiteral("/sub/inner.zip"), "inner"));
    ASSERT_TRUE(write(packages + QStringLiteral("/notes.txt"), "notes"));
    // A zip file beside the package folder, out of reach of any request path below.
    ASSERT_TRUE(write(dir.filePath(QStringLiteral("outside.zip")), "outside"));
    const QString root = QStringLiteral("/zurodirform-web/download/");
    auto fetch = [&](const QString &path) {
        // exchange sends no headers beyond Host and Content-Length, with an empty body.
        const std::optional<Response> response = exchange(path, {}, {});
        EXPECT_TRUE(response) << path.toStdString();
        // A failed fetch gives status 0 and an empty body, so the check after it fails too and
        // does not crash.
        return response.value_or(Response());
    };

    // Before a package folder is set, download paths are answered with 404 like any unknown path.
    EXPECT_EQ(fetch(root + QStringLiteral("app.zip")).status, 404) << "no folder yet";
    platform.setPackageFolder(packages);
    EXPECT_EQ(fetch(root + QStringLiteral("app.zip")).body, package);
    EXPECT_EQ(fetch(root + QStringLiteral("app.zip")).header("Content-Type"), "application/zip");
    // Only a regular .zip file directly in the folder is served. Dot-dot paths, slashes written
    // plain or encoded, subfolders, other file types, folders, missing files and paths outside the
    // download root all get 404.
    for (const QString &path : {root + QStringLiteral("../outside.zip"), root + QStringLiteral("..%2Foutside.zip"),
                                root + QStringLiteral("sub/inner.zip"), root + QStringLiteral("sub%2Finner.zip"),
                                root + QStringLiteral("notes.txt"), root + QStringLiteral("folder.zip"),
                                root + QStringLiteral("missing.zip"), QStringLiteral("/zurodirform-web/app.zip")})
        EXPECT_EQ(fetch(path).status, 404) << path.toStdString();

    // Read when asked: a package written now is the one served.
    ASSERT_TRUE(write(packages + QStringLiteral("/app.zip"), "PK new"));
    // The file is read on each request, not once when the folder is set.
    EXPECT_EQ(fetch(root + QStringLiteral("app.zip")).body, "PK new");
    // A scripted answer goes first.
    platform.setAnswer(root + QStringLiteral("app.zip"), Answer::raw(200, "scripted"));
    // A scripted answer for the same path takes precedence over the file.
    EXPECT_EQ(fetch(root + QStringLiteral("app.zip")).body, "scripted");
}

TEST_F(TestPlatformTest, KeepAliveServesTwoRequestsOnOneConnection)
{
    // The handler echoes each body, so each answer can be matched to its request.
    platform.setHandler(kGetPro, [](const RecordedRequest &request) { return Answer::raw(200, request.body); });
    auto socket = connectTrusted();
    ASSERT_TRUE(socket->isEncrypted());

    socket->write(rawRequest(kGetPro, {}, "first"));
    std::optional<Response> first = readResponse(*socket);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, QByteArray("first"));
    // Without a Connection header the server keeps the connection open and says so.
    EXPECT_EQ(first->header("Connection"), QByteArray("keep-alive"));

    // The second request on the same connection asks to close; the server must answer it first and
    // then close.
    socket->write(rawRequest(kGetPro, {{"Connection", "close"}}, "second"));
    std::optional<Response> second = readResponse(*socket);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, QByteArray("second"));
    EXPECT_EQ(second->header("Connection"), QByteArray("close"));
    EXPECT_TRUE(TestKit::waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(platform.requests(kGetPro).size(), 2);
}

// An answer scripted to end its connection ends it, as a server that keeps
// none alive does.
TEST_F(TestPlatformTest, AnAnswerThatSaysCloseEndsTheConnection)
{
    Answer closing = Answer::raw(200, "last");
    // Replaces the answer's headers wholesale, leaving only the close.
    closing.headers = {{"Connection", "close"}};
    platform.setAnswer(kGetPro, closing);
    auto socket = connectTrusted();
    ASSERT_TRUE(socket->isEncrypted());
    socket->write(rawRequest(kGetPro, {}, "first"));
    std::optional<Response> answer = readResponse(*socket);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, QByteArray("last"));
    // The server itself closes the connection after sending, although the client did not ask it
    // to.
    EXPECT_TRUE(TestKit::waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(TestPlatformTest, MalformedRequestsAreRefused)
{
    struct Case {
        const char *name;
        QByteArray text;
        int status;
    };
    // A request line without a version, a negative length, chunked framing, and a length beyond
    // the server's size limit. Each gets its own status code and a closed connection.
    const Case cases[] = {
        {.name = "bad request line", .text = "POST /x\r\n\r\n", .status = 400},
        {.name = "bad length", .text = "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", .status = 400},
        {.name = "chunked", .text = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", .status = 501},
        {.name = "too large", .text = "POST /x HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", .status = 413},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, since the server closes each one after refusing.
        auto socket = connectTrusted();
        ASSERT_TRUE(socket->isEncrypted());
        socket->write(c.text);
        std::optional<Response> response = readResponse(*socket);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(TestKit::waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    }
    // No refused request reaches the record.
    EXPECT_TRUE(platform.requests().isEmpty());
}

// The server on its own with a cap of two connections: a third is dropped at
// once. Its idle time-out stays the default, so that a handshake slowed by
// load is never taken for a silent connection.
TEST(HttpsServerLimits, ConnectionsBeyondTheCapAreDropped)
{
    // Runs the server without the platform's routing: a fixed responder, a cap of two connections,
    // and port 0 for any free port.
    const auto identity = testplatform::SelfSignedCertificate::make();
    ASSERT_TRUE(identity);
    testplatform::HttpsServer server;
    server.setTls(identity->certificate, identity->privateKey);
    server.setResponder([](const RecordedRequest &) { return Answer::raw(200, "ok"); });
    server.setMaxConnections(2);
    ASSERT_TRUE(server.listenLocal(0));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({identity->certificate});
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    // Each socket's handshake ends, in success or in a drop, before the next one starts.
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(std::make_unique<QSslSocket>());
        sockets.back()->setSslConfiguration(trusting);
        sockets.back()->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
        // One at a time, so that the server has counted the earlier ones.
        ASSERT_TRUE(TestKit::waitUntil(
            [&] {
                return sockets.back()->isEncrypted() || sockets.back()->state() == QAbstractSocket::UnconnectedState;
            },
            std::chrono::seconds(60)))
            << "connection " << i;
    }
    EXPECT_TRUE(sockets[0]->isEncrypted());
    EXPECT_TRUE(sockets[1]->isEncrypted());
    // The third connection is dropped, so its handshake never completes.
    EXPECT_FALSE(sockets[2]->isEncrypted()) << "beyond the cap";
}

// A connection that sends nothing, not even its handshake, is closed by the
// server once its idle time is up.
TEST(HttpsServerLimits, SilentConnectionsAreClosed)
{
    const auto identity = testplatform::SelfSignedCertificate::make();
    ASSERT_TRUE(identity);
    testplatform::HttpsServer server;
    server.setTls(identity->certificate, identity->privateKey);
    server.setResponder([](const RecordedRequest &) { return Answer::raw(200, "ok"); });
    // A short idle time so that the test ends quickly; the silent connection below waits for it.
    server.setIdleTimeout(300);
    ASSERT_TRUE(server.listenLocal(0));

    // A plain TCP socket that never starts the TLS handshake.
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(silent.waitForConnected(60000));
    EXPECT_TRUE(TestKit::waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; },
                                   std::chrono::seconds(60)));
    // The server, not a client-side timeout, ended the connection.
    EXPECT_EQ(silent.error(), QAbstractSocket::RemoteHostClosedError);
}

TEST_F(TestPlatformTest, RestartKeepsTheCertificate)
{
    const QSslCertificate cert = platform.certificate();
    // A stopped platform reports port 0.
    platform.stop();
    EXPECT_EQ(platform.port(), 0);
    ASSERT_TRUE(platform.start());
    // The certificate survives a restart, so a client that trusted it before can still connect.
    EXPECT_EQ(platform.certificate(), cert);
    platform.setAnswer(kGetPro, Answer::json(1));
    EXPECT_EQ(post(kGetPro, "{}").body, QByteArray("1"));
}

TEST(TestPlatformProgram, ServesDemoDataAndStopsOnTerm)
{
    // The program is looked for two folders above the test binary; a build without it skips these
    // tests.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../testplatform");
    if (!QFile::exists(program))
        GTEST_SKIP() << "testplatform is not built";
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString log = dir.filePath(QStringLiteral("log.jsonl"));
    QProcess process;
    // Port 0 lets the program pick a free port, which it prints as the first line on its standard
    // output.
    process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data,
                            QStringLiteral("--log"), log});
    ASSERT_TRUE(TestKit::waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(20)));
    const QByteArray line = process.readLine();
    const QByteArray prefix = "testplatform listening on https://127.0.0.1:";
    ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
    const int port = line.mid(prefix.size()).trimmed().toInt();
    ASSERT_GT(port, 0);

    // The program writes its certificate into the data folder, and it must hold exactly one
    // certificate.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(data + QStringLiteral("/cert.pem"));
    ASSERT_EQ(certs.size(), 1);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(certs);
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(kGetPro)));
    request.setSslConfiguration(config);
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
    ASSERT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // The program serves the demo directory from the start: six entries, as in DemoNodeDirectory.
    EXPECT_EQ(
        QJsonDocument::fromJson(reply->readAll())[QStringLiteral("result")][QStringLiteral("data")].toArray().size(),
        6);

    // terminate() sends SIGTERM; a normal exit with code 0 shows the program handles it.
    process.terminate();
    ASSERT_TRUE(TestKit::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The log file holds one line, for the single request sent.
    EXPECT_EQ(TestKit::readFile(log).count('\n'), 1);
}

TEST(TestPlatformProgram, PushServerGreetsEveryDeviceThatRegisters)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../testplatform");
    if (!QFile::exists(program))
        GTEST_SKIP() << "testplatform is not built";
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QProcess process;
    // With --push the program also starts a push server and prints its address as the second line.
    process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--push"),
                            QStringLiteral("--data"), data});
    QList<QByteArray> lines;
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            while (process.canReadLine())
                lines << process.readLine();
            return lines.size() >= 2;
        },
        std::chrono::seconds(20)));
    const QByteArray prefix = "push server on 127.0.0.1:";
    ASSERT_TRUE(lines[1].startsWith(prefix)) << lines[1].toStdString();
    // The port is parsed from the second line, after the prefix.
    const quint16 pushPort = quint16(lines[1].mid(prefix.size()).trimmed().toUInt());
    ASSERT_GT(pushPort, 0);

    PushSessionInfo session;
    session.deviceId = QStringLiteral("0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
    session.pushHost = QStringLiteral("127.0.0.1");
    session.pushPort = pushPort;
    PushSettings settings;
    settings.password = QStringLiteral("480372");
    settings.sea = QStringLiteral("QUILLMARSH-PUSH-DEVICE-ID");
    settings.resource = QStringLiteral("kzmp");
    // The push server has a certificate of its own, written under push/ in the data folder.
    settings.tls.caCertificates = QSslCertificate::fromPath(data + QStringLiteral("/push/cert.pem"));
    ASSERT_EQ(settings.tls.caCertificates.size(), 1);
    {
        // The inner scope destroys the manager, and so its connection, before the program is
        // terminated.
        KZXMPPManager manager(settings);
        manager.setSessionSource([session] { return session; });
        QList<xmpp::Element> messages;
        QObject::connect(&manager, &KZXMPPManager::messageReceived, &manager,
                         [&](const xmpp::Element &m) { messages << m; });
        manager.setupStream();
        manager.setStreamHost();
        // The push server greets a device that registers with one message, which must arrive over
        // a secure stream.
        ASSERT_TRUE(TestKit::waitUntil([&] { return !messages.isEmpty(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(manager.stream()->isSecure());
        EXPECT_EQ(messages.first().childText(QStringLiteral("title")), QStringLiteral("演示通知"));
        // The greeting names the device it went to.
        EXPECT_EQ(messages.first().childText(QStringLiteral("namecode")), session.deviceId);
        manager.disconnect();
    }

    process.terminate();
    ASSERT_TRUE(TestKit::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(process.exitCode(), 0);
    QTcpSocket probe; // the push server went with it
    // Nothing listens on the push port any more, so the connection must fail within a second.
    probe.connectToHost(QHostAddress::LocalHost, pushPort);
    EXPECT_FALSE(probe.waitForConnected(1000));
}

// The platform program with a push server; the lines it printed once both
// listen, or none when it ended first.
QList<QByteArray> startWithPush(QProcess &process, const QString &data, quint16 pushPort)
{
    // Starts the program with a given push port (0 for any free port).
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../testplatform");
    process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--push"),
                            QStringLiteral("--push-port"), QString::number(pushPort), QStringLiteral("--data"), data});
    QList<QByteArray> lines;
    // The wait's result is not checked: fewer than two lines means the wait ran out or the program
    // ended first. Lines are trimmed here, so callers compare them without trimming.
    TestKit::waitUntil(
        [&] {
            while (process.canReadLine())
                lines << process.readLine().trimmed();
            return lines.size() >= 2 || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    return lines;
}

// Binding succeeds only when no other program holds the port; the server is destroyed on return,
// which frees the port again.
bool canListenOn(quint16 port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

// Killed at once, the platform takes its push server with it: the next start
// on the same data gets the same push port.
TEST(TestPlatformProgram, PushServerEndsWithAKilledPlatform)
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../../testplatform")))
        GTEST_SKIP() << "testplatform is not built";
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QProcess first;
    // A push port of 0 lets the first start choose any free port.
    const QList<QByteArray> lines = startWithPush(first, data, 0);
    const QByteArray prefix = "push server on 127.0.0.1:";
    ASSERT_EQ(lines.size(), 2);
    ASSERT_TRUE(lines[1].startsWith(prefix)) << lines[1].toStdString();
    const quint16 pushPort = quint16(lines[1].mid(prefix.size()).toUInt());
    // kill() gives the program no chance to clean up, so the push server must end on its own.
    first.kill();
    ASSERT_TRUE(TestKit::waitUntil([&] { return first.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    // Polled because the port frees only when the push server's process has ended.
    EXPECT_TRUE(TestKit::waitUntil([&] { return canListenOn(pushPort); }, std::chrono::seconds(10)))
        << "the push server outlived its platform";

    QProcess second;
    // The same data folder and the port that was freed: the second start must bind it and report
    // it.
    const QList<QByteArray> again = startWithPush(second, data, pushPort);
    // Standard error is printed if the second start fails.
    ASSERT_EQ(again.size(), 2) << second.readAllStandardError().toStdString();
    EXPECT_EQ(again[1], prefix + QByteArray::number(pushPort));
    second.terminate();
    EXPECT_TRUE(TestKit::waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
}

// A push port that another program holds: the start fails, says why, and
// leaves the push certificate the app trusts as it was.
TEST(TestPlatformProgram, TakenPushPortFailsTheStartAndLeavesTheCertificate)
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../../testplatform")))
        GTEST_SKIP() << "testplatform is not built";
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QByteArray kept = "-----BEGIN CERTIFICATE-----\nkept\n-----END CERTIFICATE-----\n";
    // Bytes written beforehand; the test compares them as they are at the end and never parses
    // them.
    ASSERT_TRUE(TestKit::writeFile(data + QStringLiteral("/push/cert.pem"), kept));
    QTcpServer holder;
    // Holds a free local port for the whole test, so the program cannot bind it.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));

    QProcess process;
    const QList<QByteArray> lines = startWithPush(process, data, holder.serverPort());
    ASSERT_TRUE(TestKit::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    // Exit code 1, with nothing printed on standard output.
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(lines.isEmpty()) << lines.value(0).toStdString();
    // Standard error names the address that is taken.
    EXPECT_TRUE(process.readAllStandardError().contains(
        QStringLiteral("port 127.0.0.1:%1 is in use by another program").arg(holder.serverPort()).toUtf8()));
    // The failed start leaves the push certificate in the data folder byte for byte as it was.
    EXPECT_EQ(TestKit::readFile(data + QStringLiteral("/push/cert.pem")), kept);
}

} // namespace

/*
 * Serves a scripted HTTPS platform on loopback. HttpsServer passes each request to handle(), which
 * checks the signature on signed paths, records the request, and appends it as a JSON line to the
 * log if one is open. It then picks an answer in this order: signature refusal, queued one-shot
 * answer, handler, standing answer, package file, and finally 404. requestReceived is emitted
 * after recording, so waitForRequests counts the new request. The certificate is made on the first
 * start() and reused after that, so setNodeAddress and setCommonName only matter before that first
 * start.
 */
#include "TestPlatform.h"

#include "AppConfig.h"
#include "DemoData.h"
#include "HttpsServer.h"
#include "Logging.h"
#include "SelfSignedCertificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace testplatform {

namespace {

const char kWebRoot[] = "/zurodirform-web/";
const char kServiceCodesFile[] = "app/getServiceCodes.do";

// The MD5 digest as lowercase hex, which is the form it is compared in against the HASH and
// HASHDATA headers.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Invalid UTF-8 gives nullopt, so toJson falls back to base64 for that body.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Keep a leading byte-order mark: the text must give back the same bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// "Application/JSON; charset=UTF-8" becomes "application/json" and matches. An empty header splits
// to [""] and does not match.
bool isJsonContent(const QByteArray &contentType)
{
    return contentType.split(';').first().trimmed().toLower() == "application/json";
}

// Every service path needs a signature except the service-codes file. Other web paths need one
// only when they carry HASH. Paths under the node root never need one. Service paths also start
// with the web root, so the first test decides those.
bool needsSignature(const RecordedRequest &request)
{
    if (request.path.startsWith(QLatin1String(kServiceRoot)))
        return request.path != QLatin1String(kServiceRoot) + QLatin1String(kServiceCodesFile);
    return request.path.startsWith(QLatin1String(kWebRoot)) && request.hasHeader("HASH");
}

// The six texts are sorted and then joined. For example, deviceId "d1", TIMESTAMP "100", word "w"
// and codes "z", "y", "x" join to "100d1wxyz", and its MD5 hex must equal HASH byte for byte. A
// missing header counts as an empty text.
bool signatureHolds(const RecordedRequest &request, const QString &signWord)
{
    if (!request.hasHeader("HASH"))
        return false;
    const QByteArray deviceId = request.header("deviceId");
    const QByteArray timestamp = request.header("TIMESTAMP");
    QStringList texts{QString::fromUtf8(deviceId),
                      QString::fromUtf8(request.header("APPCLIENTCODE")),
                      QString::fromUtf8(request.header("APPCODE")),
                      QString::fromUtf8(request.header("APPSERVERCODE")),
                      QString::fromUtf8(timestamp),
                      signWord};
    std::sort(texts.begin(), texts.end()); // UTF-16 code-unit order
    if (md5Hex(texts.join(QString()).toUtf8()) != request.header("HASH"))
        return false;
    // The body check runs only for a non-empty JSON body: MD5 of the body bytes, then the
    // timestamp, then deviceId, compared with HASHDATA.
    if (!request.body.isEmpty() && isJsonContent(request.header("Content-Type")))
        return md5Hex(request.body + timestamp + deviceId) == request.header("HASHDATA");
    return true;
}

// This is a failure envelope sent with HTTP status 200, the default that json() uses.
Answer signatureRefusal()
{
    return Answer::failure(QStringLiteral("999999"), QStringLiteral("签名校验失败"));
}

} // namespace

// ---- RecordedRequest

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // With repeated headers, the first one wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Unlike header(), this tells a header that is present but empty apart from a missing one.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Valid JSON that is not an object, such as an array, also gives an empty object.
QJsonObject RecordedRequest::jsonBody() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

QJsonObject RecordedRequest::toJson() const
{
    QJsonArray headerList;
    for (const auto &[name, value] : headers) {
        headerList.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
                                      {QStringLiteral("value"), QString::fromUtf8(value)}});
    }
    QJsonObject record{
        {QStringLiteral("method"), QString::fromUtf8(method)},
        {QStringLiteral("path"), path},
        {QStringLiteral("query"), query},
        {QStringLiteral("headers"), headerList},
        {QStringLiteral("signatureChecked"), signatureChecked},
        {QStringLiteral("signatureValid"), signatureValid},
    };
    // Large bodies (packages, uploads) go into the log as size and digest.
    constexpr qsizetype kLoggedBodyLimit = 64 * 1024;
    // The limit is 65536 bytes. A body of exactly that size is still logged as text.
    if (body.size() > kLoggedBodyLimit) {
        record.insert(QStringLiteral("bodySize"), body.size());
        record.insert(QStringLiteral("bodySha256"),
                      QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
    } else if (const std::optional<QString> text = utf8Text(body)) {
        record.insert(QStringLiteral("body"), *text);
    } else {
        record.insert(QStringLiteral("body"), QString::fromLatin1(body.toBase64()));
        record.insert(QStringLiteral("bodyEncoding"), QStringLiteral("base64"));
    }
    return record;
}

// ---- Answer

Answer Answer::silence()
{
    Answer answer;
    answer.silent = true;
    return answer;
}

Answer Answer::json(const QJsonValue &value, int status)
{
    Answer answer;
    answer.status = status;
    if (value.isObject()) {
        answer.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        answer.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A document holds only objects and lists: wrap the scalar and take the brackets off.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        answer.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return answer;
}

Answer Answer::envelope(const QJsonValue &data, const QString &code, const QString &msg, bool succ)
{
    QJsonObject result{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}};
    // Only an undefined value leaves out "data"; a JSON null is written as null.
    if (!data.isUndefined())
        result.insert(QStringLiteral("data"), data);
    return json(QJsonObject{{QStringLiteral("succ"), succ}, {QStringLiteral("result"), result}});
}

Answer Answer::failure(const QString &code, const QString &msg)
{
    return envelope(QJsonValue(QJsonValue::Undefined), code, msg, false);
}

Answer Answer::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = contentType;
    return answer;
}

// ---- TestPlatform

struct TestPlatform::Private {
    // tls is created once and kept across stop and start. An unset signWord falls back to
    // AppConfig on every request. Each queued list is used first in, first out.
    HttpsServer server;
    std::optional<SelfSignedCertificate> tls;
    std::optional<QString> signWord;
    QHash<QString, Answer> answers;
    QHash<QString, Handler> handlers;
    QHash<QString, QList<Answer>> queued;
    QList<RecordedRequest> records;
    QFile log;
    QString dataFolder;
    QString packageFolder;
    QString pushServer = QStringLiteral("127.0.0.1:5222");
    QString secureGateway;
    QString nodeAddress;
    QString commonName = QStringLiteral("testplatform");
};

TestPlatform::TestPlatform(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->server.setResponder([this](const RecordedRequest &request) { return handle(request); });
}

TestPlatform::~TestPlatform()
{
    stop();
}

bool TestPlatform::start(quint16 port)
{
    // Any earlier listener is closed first, so calling start again moves to a new port while
    // keeping the same certificate.
    stop();
    if (!d->tls) {
        d->tls = SelfSignedCertificate::make(d->nodeAddress.isEmpty() ? QStringList() : QStringList{d->nodeAddress},
                                             d->commonName);
        if (!d->tls)
            return false;
        d->server.setTls(d->tls->certificate, d->tls->privateKey);
    }
    if (!d->server.listenLocal(port)) {
        KZLOG_ERROR("test platform cannot listen on port {}: {}", port, d->server.errorString());
        return false;
    }
    KZLOG_INFO("test platform listening on {}", host());
    return true;
}

void TestPlatform::stop()
{
    d->server.closeAll();
}

quint16 TestPlatform::port() const
{
    return d->server.isListening() ? d->server.serverPort() : 0;
}

QString TestPlatform::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QSslCertificate TestPlatform::certificate() const
{
    return d->tls ? d->tls->certificate : QSslCertificate();
}

bool TestPlatform::writeCertificate(const QString &pemPath) const
{
    if (!d->tls)
        return false;
    QSaveFile file(pemPath);
    // QSaveFile replaces the file only on commit, so a failed write leaves any earlier file
    // unchanged.
    return file.open(QIODevice::WriteOnly) && file.write(d->tls->certificate.toPem()) >= 0 && file.commit();
}

void TestPlatform::setPushServer(const QString &hostAndPort)
{
    d->pushServer = hostAndPort;
}

QString TestPlatform::pushServer() const
{
    return d->pushServer;
}

void TestPlatform::setSecureGateway(const QString &hostAndPort)
{
    d->secureGateway = hostAndPort;
}

QString TestPlatform::secureGateway() const
{
    return d->secureGateway;
}

void TestPlatform::setNodeAddress(const QString &address)
{
    d->nodeAddress = address;
}

void TestPlatform::setCommonName(const QString &name)
{
    d->commonName = name;
}

QString TestPlatform::nodeHost() const
{
    return d->nodeAddress.isEmpty() ? host() : QStringLiteral("%1:%2").arg(d->nodeAddress).arg(port());
}

void TestPlatform::setSignWord(const QString &word)
{
    d->signWord = word;
}

void TestPlatform::setAnswer(const QString &path, const Answer &answer)
{
    d->answers.insert(path, answer);
}

void TestPlatform::setHandler(const QString &path, Handler handler)
{
    d->handlers.insert(path, std::move(handler));
}

void TestPlatform::queueAnswer(const QString &path, const Answer &answer)
{
    d->queued[path].append(answer);
}

void TestPlatform::clearAnswers()
{
    // Recorded requests, the sign word and the package folder are kept.
    d->answers.clear();
    d->handlers.clear();
    d->queued.clear();
}

void TestPlatform::loadDemoData()
{
    DemoData::loadAll(*this);
}

void TestPlatform::setDemoPackagePace(int milliseconds)
{
    DemoData::loadPackages(*this, milliseconds);
}

QList<RecordedRequest> TestPlatform::requests() const
{
    return d->records;
}

QList<RecordedRequest> TestPlatform::requests(const QString &path) const
{
    QList<RecordedRequest> matching;
    // The match is on the exact path; the query is ignored.
    for (const RecordedRequest &request : std::as_const(d->records)) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void TestPlatform::clearRequests()
{
    d->records.clear();
}

bool TestPlatform::waitForRequests(const QString &path, int count, int timeoutMs)
{
    // Requests recorded before the call count too, unless clearRequests() came first.
    const auto reached = [&] {
        return std::count_if(d->records.cbegin(), d->records.cend(),
                             [&](const RecordedRequest &r) { return r.path == path; }) >= count;
    };
    if (reached())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // handle() appends before it emits, so reached() already sees the request that raised the
    // signal.
    connect(this, &TestPlatform::requestReceived, &loop, [&] {
        if (reached())
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    // The last check decides the result, so a count reached just as the timer fires still returns
    // true.
    return reached();
}

void TestPlatform::setDataFolder(const QString &folder)
{
    d->dataFolder = folder;
}

QString TestPlatform::dataFolder() const
{
    return d->dataFolder;
}

void TestPlatform::setLogFile(const QString &path)
{
    // On failure the file stays closed and handle() writes no log lines.
    d->log.close();
    d->log.setFileName(path);
    if (!d->log.open(QIODevice::WriteOnly | QIODevice::Append))
        KZLOG_ERROR("cannot open the request log {}: {}", path, d->log.errorString());
}

void TestPlatform::setPackageFolder(const QString &folder)
{
    d->packageFolder = folder;
}

namespace {

// The package of the folder that the path names, or none: only a .zip file
// of the folder itself, never one below it or outside it (the path arrives
// decoded, so "%2F" is a '/' here too).
std::optional<Answer> packageFromFolder(const QString &folder, const QString &path)
{
    // "/zurodirform-web/download/app.zip" gives the name "app.zip", while "a/b.zip" is rejected. A
    // missing file falls through to 404, and an unreadable one gets 500.
    const QLatin1String root("/zurodirform-web/download/");
    if (folder.isEmpty() || !path.startsWith(root))
        return std::nullopt;
    const QString name = path.mid(root.size());
    if (name.contains(QLatin1Char('/')) || !name.endsWith(QLatin1String(".zip")))
        return std::nullopt;
    QFile file(QDir(folder).filePath(name));
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return Answer::raw(500, "cannot read the package\n");
    return Answer::raw(200, file.readAll(), "application/zip");
}

} // namespace

Answer TestPlatform::handle(const RecordedRequest &received)
{
    // This is a mutable copy, so the signature flags can be set on it.
    RecordedRequest request = received;
    request.signatureChecked = needsSignature(request);
    if (request.signatureChecked)
        request.signatureValid = signatureHolds(request, d->signWord.value_or(AppConfig::shared().signWord()));
    // Refused requests are recorded and logged as well, so tests can inspect them.
    d->records.append(request);
    if (d->log.isOpen()) {
        d->log.write(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact) + '\n');
        // Flushing after every line keeps the log complete if the process ends abruptly.
        d->log.flush();
    }
    KZLOG_VERBOSE("{} {}{}", request.method, request.path,
                  request.signatureChecked && !request.signatureValid ? " (signature refused)" : "");

    Answer answer;
    // Refusal is checked first, so a refused request never uses up a queued answer or runs a
    // handler.
    if (request.signatureChecked && !request.signatureValid) {
        answer = signatureRefusal();
    } else if (auto queue = d->queued.find(request.path); queue != d->queued.end() && !queue->isEmpty()) {
        // An emptied queue stays in the hash and falls through to the next source on later
        // requests.
        answer = queue->takeFirst();
    } else if (auto handler = d->handlers.constFind(request.path); handler != d->handlers.constEnd()) {
        // A copy: the handler may script this very path again.
        const Handler run = *handler;
        answer = run(request);
    } else if (auto standing = d->answers.constFind(request.path); standing != d->answers.constEnd()) {
        answer = *standing;
    } else if (std::optional<Answer> package = packageFromFolder(d->packageFolder, request.path)) {
        answer = std::move(*package);
    } else {
        answer = Answer::raw(404, "Not Found\n");
    }
    // The signal fires before the answer goes back to the server, so listeners see the request
    // before its reply is sent.
    emit requestReceived(request);
    return answer;
}

} // namespace testplatform

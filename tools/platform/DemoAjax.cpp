// The web apps' own services behind the nodes' ajax address: signed like the
// platform requests with the app's codes, the parameters in the query or in a
// form body, answered by the service the server code names.

#include "DemoData.h"

#include "AppConfig.h"
#include "TestPlatform.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>

namespace testplatform::DemoData {

namespace {

// The signature by the platform's rule, worked out from the headers alone.
bool signatureMatches(const RecordedRequest &request)
{
    // A header that is absent adds an empty entry, which sorts first, so the client must hash
    // exactly the same set of values.
    QList<QByteArray> texts{request.header("deviceId"),  request.header("APPCLIENTCODE"),
                            request.header("APPCODE"),   request.header("APPSERVERCODE"),
                            request.header("TIMESTAMP"), AppConfig::shared().signWord().toUtf8()};
    // Sorting is bytewise, and the sorted values are joined with no separator before hashing, so
    // the order in which the headers were sent does not matter.
    std::sort(texts.begin(), texts.end());
    const QByteArray expected = QCryptographicHash::hash(texts.join(), QCryptographicHash::Md5).toHex();
    // An absent or empty HASH is refused outright; the comparison is case-sensitive against the
    // lowercase hex digest.
    return !request.header("HASH").isEmpty() && request.header("HASH") == expected;
}

// "a=1&b=x%20y" as [["a", "1"], ["b", "x y"]], in order.
QJsonArray pairsOf(const QByteArray &encoded)
{
    QJsonArray pairs;
    // Without this return, splitting an empty string would yield one empty pair, ["", ""].
    if (encoded.isEmpty())
        return pairs;
    for (const QByteArray &pair : encoded.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // A part with no '=' counts as a name with an empty value; duplicate names are kept, in
        // order.
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        auto decode = [](QByteArray text) {
            // '+' becomes a space before percent-decoding, so "%2B" still decodes to a literal
            // plus.
            return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' ')));
        };
        pairs.append(QJsonArray{decode(name), decode(value)});
    }
    return pairs;
}

QString valueOf(const QJsonArray &pairs, const QString &name)
{
    for (const QJsonValue &pair : pairs) {
        // Only the first pair with a matching name is used.
        if (pair[0].toString() == name)
            return pair[1].toString();
    }
    return {};
}

// Twelve months of a customer's bills, the same for a number every time.
QJsonObject bills(const QString &number)
{
    const uint seed = qHash(number);
    QJsonArray months;
    for (int i = 0; i < 6; ++i) {
        // Each entry takes three different bits of the hash, so the usage falls between 150 and
        // 239; for example, 182 kWh gives an amount of 182 × 0.5583 = 101.61.
        const int kwh = 150 + int((seed >> (i * 3)) % 90);
        // i = 0 gives month 11 and i = 5 gives month 06, zero-padded to two digits, newest first;
        // only the newest entry is marked unpaid.
        months.append(
            QJsonObject{{QStringLiteral("month"), QStringLiteral("2026-%1").arg(11 - i, 2, 10, QLatin1Char('0'))},
                        {QStringLiteral("power"), QString::number(kwh)},
                        {QStringLiteral("amount"), QString::number(kwh * 0.5583, 'f', 2)},
                        {QStringLiteral("paid"), i == 0 ? QStringLiteral("0") : QStringLiteral("1")}});
    }
    return QJsonObject{{QStringLiteral("code"), QStringLiteral("0000")},
                       {QStringLiteral("consNo"), number},
                       {QStringLiteral("bills"), months}};
}

} // namespace

void loadAjax(TestPlatform &platform)
{
    platform.setHandler(QStringLiteral("/"), [](const RecordedRequest &request) {
        // The signature is checked before any service is looked up, so a bad signature gets 403
        // even for an unknown service.
        if (!signatureMatches(request))
            return Answer::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("9001")},
                                            {QStringLiteral("msg"), QStringLiteral("签名错误")}},
                                403);
        const QJsonArray query = pairsOf(request.query.toUtf8());
        // The body is parsed only for form posts; for other bodies, "form" stays empty while ECHO
        // still reports the raw size in bytes.
        const bool form = request.header("Content-Type").startsWith("application/x-www-form-urlencoded");
        const QJsonArray body = form ? pairsOf(request.body) : QJsonArray();
        const QByteArray service = request.header("APPSERVERCODE");
        if (service == "BILLQUERY") {
            // The query and form values are concatenated, so consNo=12 in the query and consNo=34
            // in the body give "1234"; the 1001 answer comes only when both are absent or empty.
            const QString number = valueOf(query, QStringLiteral("consNo")) + valueOf(body, QStringLiteral("consNo"));
            if (number.isEmpty())
                return Answer::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("1001")},
                                                {QStringLiteral("msg"), QStringLiteral("缺少户号")}});
            return Answer::json(bills(number));
        }
        if (service == "ECHO")
            return Answer::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("0000")},
                                            {QStringLiteral("appCode"), QString::fromUtf8(request.header("APPCODE"))},
                                            {QStringLiteral("query"), query},
                                            {QStringLiteral("form"), body},
                                            {QStringLiteral("bodyBytes"), int(request.body.size())}});
        if (service == "UPLOAD") {
            QByteArray head;
            // head receives the part's own headers, from which the file name is read below.
            const std::optional<QByteArray> file = formPart(request, "ipk", &head);
            if (!file)
                return Answer::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("1002")},
                                                {QStringLiteral("msg"), QStringLiteral("缺少文件")}});
            const qsizetype at = head.indexOf("filename=\"");
            // The offset 10 is the length of filename=" and skips it; the name runs up to the next
            // quote.
            const QByteArray name = at < 0 ? QByteArray() : head.mid(at + 10, head.indexOf('"', at + 10) - at - 10);
            return Answer::json(
                QJsonObject{{QStringLiteral("code"), QStringLiteral("0000")},
                            {QStringLiteral("fileName"), QString::fromUtf8(name)},
                            {QStringLiteral("size"), double(file->size())},
                            {QStringLiteral("md5"),
                             QString::fromLatin1(QCryptographicHash::hash(*file, QCryptographicHash::Md5).toHex())},
                            {QStringLiteral("query"), query}});
        }
        // Gives a plain-text 500 answer instead of JSON.
        if (service == "BROKEN")
            return Answer::raw(500, "internal error");
        // Any other server code, including an absent one, falls through to this 4004 answer.
        return Answer::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("4004")},
                                        {QStringLiteral("msg"), QStringLiteral("未知服务")}});
    });
}

} // namespace testplatform::DemoData

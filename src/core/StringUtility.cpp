/*
 * Stateless text helpers: blank tests over strings, JSON values and variants, SQL quote doubling,
 * compact JSON text, UUID and millisecond stamps, login codes, text measuring and an IPv4 lookup.
 * The blank tests rest on isSpaceOrTab and guard sizeForString and getIPWithHostName. Both
 * login-code builders put their fields into a JSON object, turn it into text through
 * getJsonStringWith, and encipher that with the key from AppConfig.
 */
#include "StringUtility.h"

#include "AppConfig.h"
#include "HostLookup.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Tab is named on its own because its category is a control character, not a space separator. Line
// breaks are controls too, so "\n" counts as content while a no-break space counts as blank.
bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// JSON has no NaN or infinity; writing them would silently give null.
bool hasNonFiniteNumber(const QJsonValue &value)
{
    // The walk goes into arrays and object members, so a NaN at any depth is found, as in {"a":[1,
    // inf]}.
    if (value.isDouble())
        return !std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return hasNonFiniteNumber(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &v) { return hasNonFiniteNumber(v); });
    }
    return false;
}

const char *const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

// An empty or null text is blank, since all_of over no characters gives true.
bool StringUtility::isBlankString(const QString &text)
{
    // Empty after trimming both ends is the same as "nothing but blanks".
    return std::all_of(text.begin(), text.end(), isSpaceOrTab);
}

bool StringUtility::isBlankString(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return true;
    if (value.isString())
        return isBlankString(value.toString());
    return false;
}

bool StringUtility::isBlankString(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString)
        return isBlankString(value.toString());
    if (value.typeId() == QMetaType::QJsonValue)
        return isBlankString(value.toJsonValue());
    return false;
}

QString StringUtility::stringSqlEscape(const QString &text)
{
    // Null is checked apart so that the result stays null; an empty text gives an empty copy.
    // Example: it's becomes it''s.
    if (text.isNull())
        return {};
    return QString(text).replace(QLatin1Char('\''), QStringLiteral("''"));
}

std::optional<QString> StringUtility::getJsonStringWith(const QJsonValue &value)
{
    QJsonDocument document;
    if (value.isObject())
        document = QJsonDocument(value.toObject());
    else if (value.isArray())
        document = QJsonDocument(value.toArray());
    else {
        KZLOG_INFO("{}", "JSON text needs an object or an array at the top level");
        return std::nullopt;
    }
    // The top-level kind is checked first, so a scalar such as 3.5 is refused with its own log
    // line before the walk for non-finite numbers.
    if (hasNonFiniteNumber(value)) {
        KZLOG_INFO("{}", "JSON text cannot hold a NaN or infinite number");
        return std::nullopt;
    }
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

std::optional<QString> StringUtility::getJsonStringWith(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QJsonValue:
        return getJsonStringWith(value.toJsonValue());
    case QMetaType::QJsonObject:
        return getJsonStringWith(QJsonValue(value.toJsonObject()));
    case QMetaType::QJsonArray:
        return getJsonStringWith(QJsonValue(value.toJsonArray()));
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        // A null document is neither array nor object, so it falls to object(), which gives an
        // empty object, and the text is {}.
        return getJsonStringWith(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // fromVariant makes objects of maps and hashes and arrays of lists, so these pass the
        // top-level check.
        return getJsonStringWith(QJsonValue::fromVariant(value));
    default:
        KZLOG_INFO("{}", "JSON text needs an object or an array at the top level");
        return std::nullopt;
    }
}

QString StringUtility::createRandomString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString StringUtility::createCurrentMilliSecond()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

qint64 StringUtility::leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpaceOrTab(text.at(i)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    // Accumulate negatively so that the most negative value fits; saturate on
    // overflow as integerValue does.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // The check comes before multiplying, since value * 10 - digit could pass the minimum.
        // Example: for 9223372036854775808 the last step has value -922337203685477580, equal to
        // (kMin + 8) / 10, so it goes on and lands exactly on kMin.
        if (value < (kMin + digit) / 10) {
            value = kMin;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // kMin has no positive negation, so a positive kMin, exact or saturated, becomes the maximum,
    // while "-9223372036854775808" returns kMin itself.
    return value == kMin ? std::numeric_limits<qint64>::max() : -value;
}

QString StringUtility::convertIntToTimeString(const QString &milliseconds)
{
    // Example: "1700000000123" gives 1700000000 seconds; integer division drops the 123 ms.
    const qint64 seconds = leadingInteger(milliseconds) / 1000;
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QLatin1String(kTimeFormat));
}

QString StringUtility::createLoginIdentiCodeWithNameCode(const QString &nameCode, const QString &password)
{
    const QJsonObject object{{QStringLiteral("nameCode"), nameCode},
                             {QStringLiteral("password"), password},
                             {QStringLiteral("random"), createRandomString()},
                             {QStringLiteral("timestamp"), createCurrentMilliSecond()}};
    // The object holds only strings, so the empty fallback is not reached here. The UUID and
    // millisecond fields make each call's plaintext differ, even for equal inputs.
    return KZThreeDESCrypt::encrypt(getJsonStringWith(QJsonValue(object)).value_or(QString()),
                                    AppConfig::shared().desIdentityKey());
}

QString StringUtility::createLoginIdentiCodeWithAccessToken(const QString &unionId)
{
    const QJsonObject object{{QStringLiteral("unionId"), unionId},
                             {QStringLiteral("random"), createRandomString()},
                             {QStringLiteral("timestamp"), createCurrentMilliSecond()}};
    return KZThreeDESCrypt::encrypt(getJsonStringWith(QJsonValue(object)).value_or(QString()),
                                    AppConfig::shared().desIdentityKey());
}

QSizeF StringUtility::sizeForString(const QString &text, const QFont &font, Qt::Alignment alignment, float width,
                                    int lineBreakMode)
{
    if (isBlankString(text))
        return QSizeF(0, 0); // QSizeF() would be (-1, -1)
    // A tall box stands for the unbounded height; only the width constrains.
    const QRectF box(0, 0, qMax(0.0f, width), 1e7);
    // Alignment and the line-break flags are joined into one flags int for boundingRect, so both
    // shape the layout.
    return QFontMetricsF(font).boundingRect(box, int(alignment) | lineBreakMode, text).size();
}

std::optional<QString> StringUtility::getIPWithHostName(const QString &hostName)
{
    if (isBlankString(hostName))
        return std::nullopt;
    // Not QHostInfo: its lookups run on a pool that the app's exit joins.
    const HostLookup::Answer answer =
        HostLookup::resolve(hostName.toStdString(), {}, AF_INET, SOCK_STREAM,
                            std::chrono::steady_clock::now() + std::chrono::seconds(kHostLookupSeconds));
    for (const HostLookup::Address &address : answer.addresses)
        if (const std::string dotted = HostLookup::dottedIPv4(address); !dotted.empty())
            return QString::fromStdString(dotted);
    // Absent rather than the name: the caller then knows there is nothing to connect to.
    KZLOG_INFO("no IPv4 address for host {}: {}", hostName, answer.reason());
    return std::nullopt;
}

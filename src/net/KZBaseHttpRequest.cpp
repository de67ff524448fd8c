/*
 * Sends platform requests and judges their answers. Each request is built on its client's thread.
 * Signed POSTs, body POSTs and client POSTs go through sendAndJudge, which sends decoded answers
 * to judgeAnswer and transport errors to transportFailure; GETs skip the judgement but still
 * report transport errors. An HTTP 444 starts a server-code refresh, guarded by the shared
 * countdown in GlobalData::timeOut: that counter holds kServerCodeInterval while idle, and a
 * refresh may start only from that value. The alert and countdown hooks are process-wide and read
 * under one mutex, so tests can replace them.
 */
#include "KZBaseHttpRequest.h"

#include "AppConfig.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZJsonValue.h"
#include "Logging.h"
#include "StringUtility.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

namespace {

// Guards both hooks. Readers copy a hook under the lock and call the copy after releasing it, so a
// hook that calls setAlertHook or setCountdownDriver does not block on this non-recursive mutex.
QMutex g_hooksLock;
KZBaseHttpRequest::AlertHook g_alertHook;
KZBaseHttpRequest::CountdownDriver g_countdownDriver;

// The result code whose message is also shown through the alert hook, in addition to the failure
// block.
const QString kAlertCode = QStringLiteral("900001");
const QString kDataError = QStringLiteral("数据异常");

void showAlert(const QString &message)
{
    KZBaseHttpRequest::AlertHook hook;
    {
        QMutexLocker lock(&g_hooksLock);
        hook = g_alertHook;
    }
    if (hook)
        hook(message);
    else
        KZLOG_WARN("platform alert: {}", message);
}

// Prints minutes and zero-padded seconds. For example, 3599 gives 59分59秒 and 65 gives 1分05秒.
void logRemaining(qint32 seconds)
{
    KZLOG_INFO("{}",
               QString::asprintf("---------%d分%.2d秒后允许获取最新serverCode---------", seconds / 60, seconds % 60));
}

// One countdown step; false once the countdown is over.
bool countdownTick()
{
    auto &timeOut = GlobalData::shareInstance().timeOut;
    // fetch_sub returns the value before the decrement, so `left` is the new value. After the
    // at-once tick has stored 3599, the first timed tick yields 3598.
    const qint32 left = timeOut.fetch_sub(1) - 1;
    logRemaining(left);
    if (left > 0)
        return true;
    // Putting the interval back marks the countdown idle, so the next 444 can start a refresh;
    // until then every 444 is ignored. Counting down from 3599, this is reached on the 3599th
    // tick.
    timeOut.store(KZBaseHttpRequest::kServerCodeInterval);
    return false;
}

// Schedules one tick a second later and reschedules only while the tick returns true. The tick is
// moved along the chain, so each countdown has a single pending timer.
void tickEverySecond(std::function<bool()> tick)
{
    DispatchQueue::globalAfter(1000, [tick = std::move(tick)]() mutable {
        if (tick())
            tickEverySecond(std::move(tick));
    });
}

// Same kind in the validator's sense: Booleans count as numbers.
bool sameKind(const QJsonValue &value, const QJsonValue &validator)
{
    // Booleans are mapped to the number kind, so a validator leaf of true accepts the value 5, and
    // 0 accepts false.
    auto kind = [](const QJsonValue &v) { return v.isBool() ? QJsonValue::Double : v.type(); };
    return kind(value) == kind(validator);
}

} // namespace

void KZBaseHttpRequest::postKZHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                                 Success success, Failure failure)
{
    sendSigned(AppHttpClient::sharedClient(), path, parameters, true, std::move(success), std::move(failure));
}

void KZBaseHttpRequest::postKZQNHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                                   Success success, Failure failure)
{
    sendSigned(AppHttpClient::shardQNClient(), path, parameters, true, std::move(success), std::move(failure));
}

void KZBaseHttpRequest::postKZQNHttpRequestWithBody(const QString &path, const QByteArray &body, Success success,
                                                    Failure failure)
{
    // The client is captured by the task so it stays alive until the task runs on its thread.
    const std::shared_ptr<AppHttpClient> client = AppHttpClient::shardQNClient();
    client->runOnClientThread(
        [client, path, body, success = std::move(success), failure = std::move(failure)]() mutable {
            const AppHttpClient::SignedRequest request = client->signedPost(path, body);
            sendAndJudge(client, request.request, *request.body, std::move(success), std::move(failure));
        });
}

void KZBaseHttpRequest::getKZHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                                Success success, Failure failure)
{
    sendSigned(AppHttpClient::sharedClient(), path, parameters, false, std::move(success), std::move(failure));
}

void KZBaseHttpRequest::getKZQNHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                                  Success success, Failure failure)
{
    sendSigned(AppHttpClient::shardQNClient(), path, parameters, false, std::move(success), std::move(failure));
}

void KZBaseHttpRequest::sendSigned(const std::shared_ptr<AppHttpClient> &client, const QString &path,
                                   const std::optional<QJsonObject> &parameters, bool post, Success success,
                                   Failure failure)
{
    client->runOnClientThread(
        [client, path, parameters, post, success = std::move(success), failure = std::move(failure)]() mutable {
            // Signing happens on the client thread, just before sending, and not on the caller's
            // thread.
            const AppHttpClient::SignedRequest request = client->signedRequest(path, parameters, post);
            // Only POST answers are judged. A GET answer goes straight to success, but its
            // transport errors still pass through transportFailure, so a 444 on a GET also
            // triggers a refresh.
            if (post) {
                sendAndJudge(client, request.request, request.body.value_or(QByteArray()), std::move(success),
                             std::move(failure));
                return;
            }
            client->sendJson(
                "GET", request.request, QByteArray(),
                [success](const QJsonValue &answer) {
                    if (success)
                        success(answer);
                },
                [failure](const KZHttpError &error) { transportFailure(error, failure); });
        });
}

void KZBaseHttpRequest::AFPOSTHttpRequestWithClient(const std::shared_ptr<KZHttpClient> &client, const QString &path,
                                                    const std::optional<QJsonObject> &parameters, Success success,
                                                    Failure failure)
{
    client->runOnClientThread(
        [client, path, parameters, success = std::move(success), failure = std::move(failure)]() mutable {
            // The request takes the client's headers as they are when this task runs, not when the
            // call was made.
            QNetworkRequest request = client->requestWithPath(path);
            QByteArray body;
            // With no parameters, the body stays empty and no Content-Type header is set.
            if (parameters) {
                body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
                request.setRawHeader("Content-Type", "application/json; charset=utf-8");
            }
            sendAndJudge(client, request, body, std::move(success), std::move(failure));
        });
}

void KZBaseHttpRequest::AFGETRequestWithClient(const std::shared_ptr<KZHttpClient> &client, const QString &path,
                                               const std::optional<QJsonObject> &parameters, Success success,
                                               Failure failure)
{
    // Unlike the POST path, this call is not wrapped in runOnClientThread, and its answer is not
    // judged.
    client->getPath(
        path, parameters,
        [success](const QJsonValue &answer) {
            if (success)
                success(answer);
        },
        [failure](const KZHttpError &error) { transportFailure(error, failure); });
}

void KZBaseHttpRequest::sendAndJudge(const std::shared_ptr<KZHttpClient> &client, const QNetworkRequest &request,
                                     const QByteArray &body, Success success, Failure failure)
{
    client->sendJson(
        "POST", request, body, [success, failure](const QJsonValue &answer) { judgeAnswer(answer, success, failure); },
        [failure](const KZHttpError &error) { transportFailure(error, failure); });
}

void KZBaseHttpRequest::judgeAnswer(const QJsonValue &answer, const Success &success, const Failure &failure)
{
    const bool succ = KZJsonValue::boolValue(answer[QLatin1String("succ")]);
    const QJsonValue result = answer[QLatin1String("result")];
    // The envelope needs an object result. A missing or array result gives a data-error failure
    // with no code and no transport error.
    if (!result.isObject()) {
        // Not an envelope at all: nothing to show the user but a data fault.
        KZLOG_INFO("{}", "result返回Json类型错误");
        if (failure)
            failure(std::nullopt, kDataError, std::nullopt);
        return;
    }
    const std::optional<QString> code = KZJsonValue::text(result[QLatin1String("code")]);
    const std::optional<QString> message = KZJsonValue::text(result[QLatin1String("msg")]);
    // Both flags must agree. A missing code is nullopt and never equals kSuccessCode, so {succ:
    // true, result: {}} goes to the failure branch.
    if (succ && code == kSuccessCode) {
        // The data key must be present, but it may be null: a JSON null is not undefined, so
        // {data: null} reaches success.
        if (result[QLatin1String("data")].isUndefined()) {
            KZLOG_INFO("{}", "data数据缺失");
            if (failure)
                failure(std::nullopt, kDataError, std::nullopt);
            return;
        }
        if (success)
            success(answer);
        return;
    }
    // A 900001 answer raises the alert first and then still calls failure with its code and
    // message.
    if (code == kAlertCode)
        showAlert(message.value_or(QString()));
    if (failure)
        failure(code, message, std::nullopt);
}

// The failure block runs before any refresh starts. Other status codes only report.
void KZBaseHttpRequest::transportFailure(const KZHttpError &error, const Failure &failure)
{
    if (failure)
        failure(std::nullopt, std::nullopt, error);
    if (error.statusCode == 444)
        getNewestRequestServerCode();
}

QString KZBaseHttpRequest::serviceCodeRoot()
{
    return QStringLiteral("https://%1/zurodirform-web/service/").arg(AppConfig::shared().serviceCodeHost());
}

void KZBaseHttpRequest::getNewestRequestServerCode()
{
    // Test and start in one step, so two failures in a row start one refresh.
    qint32 idle = kServerCodeInterval;
    if (!GlobalData::shareInstance().timeOut.compare_exchange_strong(idle, kServerCodeInterval - 1))
        return;
    // Logs the first tick at once, which matches the driver contract that the first tick has
    // already happened.
    logRemaining(kServerCodeInterval - 1); // the first tick, at once

    CountdownDriver driver;
    {
        QMutexLocker lock(&g_hooksLock);
        driver = g_countdownDriver;
    }
    if (driver)
        driver(countdownTick);
    else
        tickEverySecond(countdownTick);

    // Each refresh uses its own client at the service-code root, with JSON parameter encoding, not
    // one of the shared signed clients.
    auto client = AppHttpClient::create(QUrl(serviceCodeRoot()));
    client->setParameterEncoding(KZHttpClient::ParameterEncoding::Json);
    client->postPath(
        QStringLiteral("app/getServiceCodes.do"), std::nullopt,
        [](const QJsonValue &answer) {
            const bool succ = KZJsonValue::boolValue(answer[QLatin1String("succ")]);
            const QJsonValue result = answer[QLatin1String("result")];
            const QJsonValue code = result[QLatin1String("code")];
            // A failed or unrecognised answer leaves the shared clients and the stored remap
            // unchanged, and the countdown still runs its full interval.
            if (!succ || !code.isString() || code.toString() != kSuccessCode)
                return;
            // Every client instance is dropped on a success code, even when data is not an object
            // and nothing is stored.
            AppHttpClient::destoryAllInstance();
            const QJsonValue data = result[QLatin1String("data")];
            if (data.isObject()) {
                UserDefaults &defaults = UserDefaults::standardUserDefaults();
                defaults.setObject(data.toObject().toVariantMap(), QStringLiteral("newestServerCodeDic"));
                defaults.synchronize();
            }
        },
        [](const KZHttpError &error) { KZLOG_INFO("获取serverCode失败:{}", error.description); });
}

// For objects, each key of the validator is checked. Keys that are missing or null in the value
// pass, and extra keys in the value are ignored. A nested object or array in the value recurses
// against the validator's member, so a leaf there fails the check.
bool KZBaseHttpRequest::checkJson(const QJsonValue &value, const QJsonValue &validator)
{
    if (value.isObject() && validator.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonObject shape = validator.toObject();
        for (auto it = shape.constBegin(); it != shape.constEnd(); ++it) {
            const QJsonValue member = object.value(it.key());
            if (member.isObject() || member.isArray()) {
                if (!checkJson(member, it.value()))
                    return false;
            } else if (!member.isUndefined() && !member.isNull() && !sameKind(member, it.value())) {
                return false;
            }
        }
        return true;
    }
    if (value.isArray() && validator.isArray()) {
        // An empty validator array accepts any array. Otherwise every item must match the
        // validator's first element; for example, [1, 2, "x"] fails against [0].
        const QJsonArray shape = validator.toArray();
        if (shape.isEmpty())
            return true;
        for (const QJsonValue &item : value.toArray())
            if (!checkJson(item, shape.first()))
                return false;
        return true;
    }
    // Mismatched containers or plain leaves come down to a kind comparison; for example, an object
    // checked against an array validator fails.
    return sameKind(value, validator);
}

void KZBaseHttpRequest::setAlertHook(AlertHook hook)
{
    QMutexLocker lock(&g_hooksLock);
    g_alertHook = std::move(hook);
}

void KZBaseHttpRequest::setCountdownDriver(CountdownDriver driver)
{
    QMutexLocker lock(&g_hooksLock);
    g_countdownDriver = std::move(driver);
}

KZBaseHttpRequest::AlertHook KZBaseHttpRequest::alertHook()
{
    QMutexLocker lock(&g_hooksLock);
    return g_alertHook;
}

KZBaseHttpRequest::CountdownDriver KZBaseHttpRequest::countdownDriver()
{
    QMutexLocker lock(&g_hooksLock);
    return g_countdownDriver;
}

bool KZBaseHttpRequest::dealJsonFromServer(JsonKind kind, const QJsonValue &value)
{
    switch (kind) {
    case JsonKind::Text:
        // Text passes for a string or for whatever StringUtility::isBlankString accepts. Other
        // always returns false.
        return value.isString() || StringUtility::isBlankString(value);
    case JsonKind::Array:
    case JsonKind::MutableArray:
        return value.isArray() || value.isUndefined();
    case JsonKind::Dictionary:
    case JsonKind::MutableDictionary:
        return value.isObject();
    case JsonKind::Other:
        break;
    }
    return false;
}

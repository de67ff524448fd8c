#pragma once

#include "AppHttpClient.h"
#include "KZHttpClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where platform requests are sent and their answer envelope
// {succ, result {code, msg, data}} judged. Class operations only. Exactly one
// of the two blocks is called, once, on the main thread; an empty block is
// never called. Requests may be started from any thread.
class KZBaseHttpRequest {
public:
    // The code of an answer that succeeded.
    static inline const QString kSuccessCode = QStringLiteral("000000");
    // The whole decoded answer.
    using Success = std::function<void(const QJsonValue &answer)>;
    // Code text or none, message text or none, transport error or none.
    using Failure = std::function<void(const std::optional<QString> &code, const std::optional<QString> &message,
                                       const std::optional<KZHttpError> &error)>;
    // Shows the platform's message of a "900001" answer to the user.
    using AlertHook = std::function<void(const QString &message)>;
    // Runs the server-code countdown: calls `tick` once a second until it
    // returns false. The first tick has already happened when it is called.
    using CountdownDriver = std::function<void(std::function<bool()> tick)>;

    static constexpr qint32 kServerCodeInterval = 3600; // seconds between two refreshes

    // Signed POST on the current node's client / the head-office node's.
    static void postKZHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                         Success success, Failure failure);
    static void postKZQNHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                           Success success, Failure failure);
    // The same with the body already written as compact JSON text.
    static void postKZQNHttpRequestWithBody(const QString &path, const QByteArray &body, Success success,
                                            Failure failure);
    // Signed GET; the answer goes to success unjudged.
    static void getKZHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                        Success success, Failure failure);
    static void getKZQNHttpRequestWithUrl(const QString &path, const std::optional<QJsonObject> &parameters,
                                          Success success, Failure failure);

    // POST of the parameters as JSON (none: no body) with the client's headers
    // as they stand; the answer judged.
    static void AFPOSTHttpRequestWithClient(const std::shared_ptr<KZHttpClient> &client, const QString &path,
                                            const std::optional<QJsonObject> &parameters, Success success,
                                            Failure failure);
    // GET with the parameters in the query; the answer goes to success unjudged.
    static void AFGETRequestWithClient(const std::shared_ptr<KZHttpClient> &client, const QString &path,
                                       const std::optional<QJsonObject> &parameters, Success success, Failure failure);

    // Starts a refresh of the server-code remap unless the countdown of the
    // last one still runs.
    static void getNewestRequestServerCode();
    // "https://<service-code host>/zurodirform-web/service/".
    static QString serviceCodeRoot();

    // Whether the value has the shape the validator describes: a leaf of the
    // validator names a type by its own type (a text, a number, a Boolean).
    static bool checkJson(const QJsonValue &value, const QJsonValue &validator);

    // What dealJsonFromServer expects. Decoded answers can always be changed
    // here, so the changeable kinds accept what the plain ones accept.
    enum class JsonKind { Text, Array, Dictionary, MutableArray, MutableDictionary, Other };
    // Whether the value has the expected kind; an absent value passes as a
    // text (blank), an array or a changeable array.
    static bool dealJsonFromServer(JsonKind kind, const QJsonValue &value);

    static void setAlertHook(AlertHook hook);               // empty: log only
    static void setCountdownDriver(CountdownDriver driver); // empty: a one-second timer on the global queue
    static AlertHook alertHook();
    static CountdownDriver countdownDriver();

protected:
    KZBaseHttpRequest() = delete;

    static void sendSigned(const std::shared_ptr<AppHttpClient> &client, const QString &path,
                           const std::optional<QJsonObject> &parameters, bool post, Success success, Failure failure);
    static void sendAndJudge(const std::shared_ptr<KZHttpClient> &client, const QNetworkRequest &request,
                             const QByteArray &body, Success success, Failure failure);
    static void judgeAnswer(const QJsonValue &answer, const Success &success, const Failure &failure);
    static void transportFailure(const KZHttpError &error, const Failure &failure);
};

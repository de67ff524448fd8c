#pragma once

#include "KZAreaModel.h"
#include "KZBaseHttpRequest.h"
#include "KZHttpClient.h"
#include "KZNodeDirectoryModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>

// The second value of a completion: nothing, a message text, a transport
// error, or a dictionary (the login's {"errorType", "errorInfo"}).
using KZCompletionInfo = std::variant<std::monostate, QString, KZHttpError, QVariantMap>;

// The completion forms of the catalogue. Each runs once, on the main thread.
// (data, message or error, success flag)
template <typename T>
using KZDataCompletion = std::function<void(const std::optional<T> &data, const KZCompletionInfo &info, bool ok)>;
// (value, success flag): none, an error or a message text
using KZValueCompletion = std::function<void(const KZCompletionInfo &value, bool ok)>;
// (error, result)
template <typename T>
using KZErrorResultCompletion =
    std::function<void(const std::optional<KZHttpError> &error, const std::optional<T> &result)>;
// (error, file id, success flag)
using KZFileIdCompletion =
    std::function<void(const std::optional<KZHttpError> &error, const std::optional<QString> &fileId, bool ok)>;
// The program's own version check.
struct KZVersionAnswer {
    QString version;
    QString versionName;
    QString path;
    QString updateDesc;
};
using KZVersionCompletion =
    std::function<void(const std::optional<KZHttpError> &error, const KZVersionAnswer &answer, bool needUpdate)>;

// The catalogue of platform requests. Class operations only; each takes its
// completion, the request path and the request's own arguments.
class KZHttpRequest : public KZBaseHttpRequest {
public:
    // MD5 (32 lower-case hex digits) of the texts sorted by UTF-16 code units
    // and joined without separator.
    static QString sortAndHashCoder(const QStringList &texts);

    // "https://<node-directory host>/zurodirform-node/service/".
    static QString nodeDirectoryRoot();

    // The province list ("node/getPro.do"): stored, each keeping its stored
    // choice; completes with the list in the answer's order.
    static void getProCodeListWithBlock(KZDataCompletion<QList<KZAreaModel>> block, const QString &path,
                                        const std::optional<QJsonObject> &parameters);
    // The nodes of one province ("node/getCompany.do", {"proCode"}): the
    // current and head-office nodes made, stored and installed in GlobalData;
    // completes with the current node.
    static void getNodeServerWithBlock(KZDataCompletion<KZNodeDirectoryModel> block, const QString &path,
                                       const std::optional<QJsonObject> &parameters);
    // One node record from a node-directory entry; proCode given for the
    // head-office node, else the entry's own.
    static KZNodeDirectoryModel nodeFromEntry(const QJsonObject &entry,
                                              const std::optional<QString> &proCode = std::nullopt);

    // Re-arms the node refresh after a node load (the app delegate sets it).
    static void setStartNodeChangeTimerHook(std::function<void()> hook);

    // ---- account, customer-number, device requests and behaviour events ----

    // ---- app catalogue, desktop, proxy, upload and feedback requests ----
};

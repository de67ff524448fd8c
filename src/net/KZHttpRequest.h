#pragma once

#include "KZAppModel.h"
#include "KZAppOperations.h"
#include "KZAreaModel.h"
#include "KZBaseHttpRequest.h"
#include "KZExpressAppModel.h"
#include "KZFileModel.h"
#include "KZHttpClient.h"
#include "KZNodeDirectoryModel.h"
#include "UserInfoModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The second value of a completion: nothing, a message text, a transport
// error, or a dictionary (the login's {"errorType", "errorInfo"}).
using KZCompletionInfo = std::variant<std::monostate, QString, KZHttpError, QVariantMap>;
// The text a failed request completed with (its message or its error's
// description); empty when it gave none.
QString completionText(const KZCompletionInfo &info);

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
    // What the two node-directory calls read from an answer, nothing stored.
    // An answer counts when "succ" is true and its code is "000000".
    static bool isDirectoryAnswer(const QJsonValue &answer);
    static QList<KZAreaModel> readProvinceList(const QJsonValue &answer);
    struct NodeList {
        std::optional<KZNodeDirectoryModel> current{};    // the first provincial node
        std::optional<KZNodeDirectoryModel> headOffice{}; // the first head-office node
        bool malformed = false;                           // one of those two names a bad host
    };
    static NodeList readNodeList(const QJsonValue &answer, const QString &requestProCode);
    // One node record from a node-directory entry; proCode given for the
    // head-office node, else the entry's own.
    static KZNodeDirectoryModel nodeFromEntry(const QJsonObject &entry,
                                              const std::optional<QString> &proCode = std::nullopt);

    // Re-arms the node refresh after a node load (the app delegate sets it).
    static void setStartNodeChangeTimerHook(std::function<void()> hook);
    static std::function<void()> startNodeChangeTimerHook();

    // ---- account, customer-number, device requests and behaviour events ----

    // Completion of the requests that give no data: (none, message, flag).
    using KZNoDataCompletion = KZDataCompletion<std::monostate>;

    // Account requests, all on the head office. A failure completes with the
    // platform's message, or the request's fixed text when that is blank.
    // Login: (record, none, YES); a failure gives {"errorType", "errorInfo",
    // "refused": whether the platform answered with a code of its own}.
    // "1000004" also puts up the remote lock (see setRemoteLockHook).
    // The login name (enciphered inside the parameters) stays the session's
    // name code when the answer names neither a name code nor a customer.
    static void userLoginWithBlock(KZDataCompletion<UserInfoModel> block, const QString &path,
                                   const std::optional<QJsonObject> &parameters, const QString &loginName = {});
    static void userQuitLoginWithBlock(KZNoDataCompletion block, const QString &path,
                                       const std::optional<QJsonObject> &parameters);
    // ({"GUID": text, "io": QImage}, none, YES); a member that is missing or
    // does not decode has no entry.
    static void getImageCodeWithBlock(KZDataCompletion<QVariantMap> block, const QString &path,
                                      const std::optional<QJsonObject> &parameters);
    static void userRegisterWithBlock(KZNoDataCompletion block, const QString &path,
                                      const std::optional<QJsonObject> &parameters);
    static void getVerificationCodeWithBlock(KZNoDataCompletion block, const QString &path,
                                             const std::optional<QJsonObject> &parameters);
    static void getCodeByForgetWithBlock(KZNoDataCompletion block, const QString &path,
                                         const std::optional<QJsonObject> &parameters);
    static void validateSMSCodeWithBlock(KZNoDataCompletion block, const QString &path,
                                         const std::optional<QJsonObject> &parameters);
    static void getCodeByBindWithBlock(KZNoDataCompletion block, const QString &path,
                                       const std::optional<QJsonObject> &parameters);
    static void BindingTelWithBlock(KZNoDataCompletion block, const QString &path,
                                    const std::optional<QJsonObject> &parameters);
    static void changePwdWithBlock(KZNoDataCompletion block, const QString &path,
                                   const std::optional<QJsonObject> &parameters);
    static void changePwdByOldWithBlock(KZNoDataCompletion block, const QString &path,
                                        const std::optional<QJsonObject> &parameters);

    // The remote lock that a login answered "1000004" puts up unless
    // isLocked() says it is up already. Empty: the lock is only logged.
    static void setRemoteLockHook(std::function<bool()> isLocked, std::function<void()> lock);
    // (isLocked, lock) as set.
    static std::pair<std::function<bool()>, std::function<void()>> remoteLockHook();

    // Customer numbers, on the current node.
    static void bindAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                     const std::optional<QJsonObject> &parameters);
    static void unbindAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                       const std::optional<QJsonObject> &parameters);
    static void setDefaultAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                           const std::optional<QJsonObject> &parameters);
    // Rebuilds GlobalData consnoArr, the bound rows of T_DB_USER and the
    // number in use from the answer, then completes (none, none, YES).
    static void getAccountListWithBlock(KZNoDataCompletion block, const QString &path,
                                        const std::optional<QJsonObject> &parameters);
    static void getAccountDetailInfoWithBlock(KZDataCompletion<UserInfoModel> block, const QString &path,
                                              const std::optional<QJsonObject> &parameters);
    // (result "data", none, YES) or (none, transport error or none, NO).
    static void getHeadIconWithBlock(KZDataCompletion<QJsonValue> block, const QString &path,
                                     const std::optional<QJsonObject> &parameters);
    // Multipart upload to the head office: file part "ipk" named by the
    // parameters' "userId". (none, YES); (error, NO) on a transport failure,
    // (message or none, NO) when a JSON answer refuses.
    static void uploadHeadIconWithBlock(KZValueCompletion block, const QString &path, const QByteArray &headIconData,
                                        const QJsonObject &parameter);
    // Device reports: only logged, the block is never called.
    static void bindTokenWithBlock(KZNoDataCompletion block, const QString &path,
                                   const std::optional<QJsonObject> &parameters);
    static void saveAppUnreadMsgNumWithBlock(KZNoDataCompletion block, const QString &path,
                                             const std::optional<QJsonObject> &parameters);

    // One behaviour event ("category/uploadappinfo.do", head office). A blank
    // name is replaced by the device id. Completes (none, state != 0) or
    // (error or none, NO). Any thread.
    static void uploadUserBehaviorWithBlock(KZValueCompletion block, const QString &path, const QString &appId,
                                            const QString &name, const QString &versionid, const QString &opt_type,
                                            const QString &funid, const QString &loginDevice, const QString &extend);

    // ---- app catalogue, desktop, proxy, upload and feedback requests ----

    // The store's app list ({"appId", "appVersion"} per installed app in
    // appIdVersion): update offers for the installed apps, the other installed
    // apps with only their id, version, state and update flag (the rest of a
    // row is read when it is shown), then the page. `installed` is one read of
    // the listed apps (KZAppOperations::queryAllAppStates), for the request
    // and the answer both.
    static void getAppListWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path, const QString &type,
                                    qint64 pageNum, qint64 pageSize, qint64 flag,
                                    const QList<KZAppRowState> &installed);
    // Its body, written from the rows as the compact JSON text that
    // QJsonDocument would make of the same object.
    static QByteArray appListBody(const QString &type, qint64 pageNum, qint64 pageSize,
                                  const QList<KZAppRowState> &installed);
    static void getAppInfoBlock(KZDataCompletion<KZAppModel> block, const QString &path, const QString &appId);
    // A hit stored as downloading (a download that no longer runs) is set
    // back to updatable or not installed, in the app table too.
    static void searchAppWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path,
                                   const QString &searchString);
    static void getDefaultAndSynchronousAppWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path,
                                                     const std::optional<QJsonObject> &parameters);
    static void getDefaultMainAppWithBlock(KZDataCompletion<KZAppModel> block, const QString &path);
    // The user's quick-launch strip; states from the strip table, else the
    // app table. Nothing is stored here.
    static void getDesktopInfoWithBlock(KZDataCompletion<QList<KZExpressAppModel>> block, const QString &path,
                                        const std::optional<QJsonObject> &parameters);
    // Only a failure reaches the block.
    static void synDesktopInfoWithBlock(KZValueCompletion block, const QString &path,
                                        const std::optional<QJsonObject> &parameters);
    static void getAdImgWithBlock(KZDataCompletion<QJsonValue> block, const QString &path,
                                  const std::optional<QJsonObject> &parameters);
    // Sends its own three fixed members, not the caller's.
    static void checkAppSelfIsNeedUpdateWithBlock(KZVersionCompletion block, const QString &path,
                                                  const std::optional<QJsonObject> &param);
    static void getAppFilesecretKeyBlock(KZDataCompletion<QString> block, const QString &path, const QString &appId);
    static void getDataDemoWithBlock(KZDataCompletion<QStringList> block, const QString &path, const QString &param1,
                                     const QString &param2, const QString &param3);

    // Requests of a web app to its own services on the current node's web
    // root, signed with the web app's codes. An absolute address elsewhere
    // than the node's own scheme, host and port is refused unsent. The user
    // agent is the platform's whatever is passed.
    static void sendAjaxRequestWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &url,
                                         const QString &appserverCode, const QString &appClientCode,
                                         const QString &appCode, const QString &prehash, const QString &userAgent);
    // The parameters as a form body.
    static void sendAjaxRequestPostWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &url,
                                             const std::optional<QJsonObject> &param, const QString &appserverCode,
                                             const QString &appClientCode, const QString &appCode,
                                             const QString &prehash, const QString &userAgent);

    // The same two on an ajax address the caller chose for this call (a
    // node's), with the query or the form body already percent-encoded and
    // sent as they stand; an empty query sends the bare address.
    static void sendAjaxQueryWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &ajaxUrl,
                                       const QString &encodedQuery, const QString &appserverCode,
                                       const QString &appClientCode, const QString &appCode, const QString &prehash);
    static void sendAjaxFormWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &ajaxUrl,
                                      const QByteArray &formBody, const QString &appserverCode,
                                      const QString &appClientCode, const QString &appCode, const QString &prehash);

    // Multipart uploads to the head-office node; the answer's "id" is the
    // stored file's id.
    static void uploadAVWithBlock(KZFileIdCompletion block, const QString &path, const QByteArray &avData);
    static void uploadFileWithBlock(KZFileIdCompletion block, const QString &path, const QByteArray &data,
                                    const QString &fileName, const QString &fileType);
    static void adviceFeedbackWithBlock(KZValueCompletion block, const QString &path, const QString &username,
                                        const QString &content, const QString &email, const QString &fileid);
    static void getPhotosURLrWithBlock(KZErrorResultCompletion<QStringList> block, const QString &path,
                                       const QString &fileId);
    // How much of the file the platform holds; posts the percentage
    // ("KUPLOAD_GETINFO_PROGRESS") before the block runs with the result object.
    static void getUploadFileInfoWithBlock(KZErrorResultCompletion<QJsonObject> block, const QString &path,
                                           const KZFileModel &file, const QString &userName);
};

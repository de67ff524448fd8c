/*
 * Implements the account, customer-number, device-report and behaviour-event requests of
 * KZHttpRequest. Most of them go through postNoData, which posts either to the head office
 * (postKZQNHttpRequestWithUrl) or to the current node (postKZHttpRequestWithUrl). It turns a
 * success into (none, none, YES) and a failure into the platform's message, or a fixed text when
 * that message is blank. Login and account-detail answers are read into a UserInfoModel by
 * userFromData; a login also writes the session's id, token and name code into GlobalData, and a
 * lock code raises the remote lock through the hook pair guarded by g_lockHookLock. The account
 * list rebuilds GlobalData's number groups and the bound user rows in one transaction, while the
 * avatar upload builds its own multipart body on a KZHttpClient that is moved to the main thread.
 */
#include "KZHttpRequest.h"

#include "KZRequestSupport.h"

#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZJsonValue.h"
#include "KZURLRequest.h"
#include "Logging.h"
#include "StringUtility.h"
#include "UserInfoOperations.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

namespace {

using namespace KZRequestSupport;

// These are the fixed failure text and type that a login reports when its failure carries none of
// the handled codes; kRemoteLockCode is the code that puts up the remote lock.
const QString kLoginFailure = QStringLiteral("登录失败");
const QString kLoginFailureType = QStringLiteral("54321");
const QString kRemoteLockCode = QStringLiteral("1000004");

// This lock guards the hook pair. raiseRemoteLock copies both hooks under the lock and calls them
// only after releasing it, so a hook that itself calls setRemoteLockHook does not block on this
// non-recursive mutex.
QMutex g_lockHookLock;
std::function<bool()> g_isLocked;
std::function<void()> g_remoteLock;

using NoData = KZHttpRequest::KZNoDataCompletion;

// Returns the answer's result.data as an object. A missing or non-object member yields an empty
// object, so the readers below simply find no members.
QJsonObject dataOf(const QJsonValue &answer)
{
    return answer[QLatin1String("result")][QLatin1String("data")].toObject();
}

// Ignores the code and the transport error and completes with (none, text, NO). The text is the
// platform message, or `fixed` when that message is blank.
KZBaseHttpRequest::Failure fixedTextFailure(NoData block, const QString &fixed)
{
    return [block, fixed](const std::optional<QString> &, const std::optional<QString> &message,
                          const std::optional<KZHttpError> &) {
        if (block)
            block(std::nullopt, failureText(message, fixed), false);
    };
}

// A request whose success gives nothing but YES.
void postNoData(bool headOffice, NoData block, const QString &path, const std::optional<QJsonObject> &parameters,
                const QString &fixed, std::function<void(const QJsonValue &answer)> after = {})
{
    // The block runs before `after`, so the caller hears YES first; `after` receives the whole
    // answer and only observes it.
    KZBaseHttpRequest::Success success = [block, after](const QJsonValue &answer) {
        if (block)
            block(std::monostate(), std::monostate(), true);
        if (after)
            after(answer);
    };
    // The head-office sender is used for the account requests, and the current-node sender for the
    // customer-number requests.
    if (headOffice)
        KZBaseHttpRequest::postKZQNHttpRequestWithUrl(path, parameters, std::move(success),
                                                      fixedTextFailure(block, fixed));
    else
        KZBaseHttpRequest::postKZHttpRequestWithUrl(path, parameters, std::move(success),
                                                    fixedTextFailure(block, fixed));
}

// Writes the member's text only when the member exists. An existing member whose text cannot be
// read sets the field to empty, while an absent member leaves the earlier value; for example,
// "name" sets userName and a later "consName" can overwrite it.
void setIfPresent(const QJsonObject &object, const char *member, QString &field)
{
    const auto it = object.constFind(QLatin1String(member));
    if (it != object.constEnd())
        field = KZJsonValue::text(it.value()).value_or(QString());
}

// The account record of a login or details answer. A "userNote" that is not
// a JSON object leaves the customer data unset.
UserInfoModel userFromData(const QJsonObject &data)
{
    UserInfoModel user;
    setIfPresent(data, "appStoreVersion", user.appStoreVersion);
    setIfPresent(data, "email", user.email);
    setIfPresent(data, "gestureCode", user.gespwd);
    setIfPresent(data, "isDel", user.isDel);
    setIfPresent(data, "isFixed", user.isFixed);
    setIfPresent(data, "isLocked", user.isLocked);
    setIfPresent(data, "name", user.userName);
    setIfPresent(data, "nameCode", user.userId);
    setIfPresent(data, "nikeName", user.nickName);
    setIfPresent(data, "oauthId", user.oauthId);
    setIfPresent(data, "password", user.userPasswd);
    setIfPresent(data, "status", user.status);
    setIfPresent(data, "tel", user.mobile);
    // userNote holds the customer as JSON text. Its consName and consNo overwrite the name and
    // nameCode read above, so the customer's values win whenever both are present.
    if (data.contains(QLatin1String("userNote"))) {
        const QString note = KZJsonValue::text(data.value(QLatin1String("userNote"))).value_or(QString());
        const QJsonDocument document = QJsonDocument::fromJson(note.toUtf8());
        if (document.isObject()) {
            const QJsonObject customer = document.object();
            setIfPresent(customer, "consName", user.userName);
            setIfPresent(customer, "consNo", user.userId);
            setIfPresent(customer, "elecAddr", user.userAddr);
            setIfPresent(customer, "consSortCode", user.consSortCode);
            setIfPresent(customer, "orgNo", user.orgNo);
            setIfPresent(customer, "voltCode", user.voltCode);
            setIfPresent(customer, "contractCap", user.contractCap);
            setIfPresent(customer, "orgName", user.orgName);
            setIfPresent(customer, "elecType", user.elecType);
            setIfPresent(customer, "countyCode", user.countyCode);
        } else {
            KZLOG_WARN("{}", "userNote is not a JSON object");
        }
    }
    return user;
}

void raiseRemoteLock()
{
    std::function<bool()> isLocked;
    std::function<void()> lock;
    {
        QMutexLocker locker(&g_lockHookLock);
        isLocked = g_isLocked;
        lock = g_remoteLock;
    }
    // Without an isLocked hook, GlobalData's isLockAccout decides whether the lock is already up.
    // A lock that is already up is not raised again.
    const bool up = isLocked ? isLocked() : GlobalData::shareInstance().isLockAccout;
    if (up)
        return;
    if (lock)
        lock();
    else
        KZLOG_WARN("{}", "account locked remotely; no remote lock installed");
}

QVariantMap loginFailure(const QString &type, const QString &info)
{
    return QVariantMap{{QStringLiteral("errorType"), type}, {QStringLiteral("errorInfo"), info}};
}

// Quotes a multipart header value; line breaks would end the header.
QByteArray quoted(const QString &text)
{
    // Line breaks are dropped and double quotes become %22, so the value can neither close its
    // quotes nor end the header line; for example, a"b becomes "a%22b".
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', "").replace('\n', "").replace('"', "%22");
    return '"' + bytes + '"';
}

} // namespace

void KZHttpRequest::setRemoteLockHook(std::function<bool()> isLocked, std::function<void()> lock)
{
    QMutexLocker locker(&g_lockHookLock);
    g_isLocked = std::move(isLocked);
    g_remoteLock = std::move(lock);
}

std::pair<std::function<bool()>, std::function<void()>> KZHttpRequest::remoteLockHook()
{
    QMutexLocker locker(&g_lockHookLock);
    return {g_isLocked, g_remoteLock};
}

void KZHttpRequest::userLoginWithBlock(KZDataCompletion<UserInfoModel> block, const QString &path,
                                       const std::optional<QJsonObject> &parameters, const QString &loginName)
{
    // Only the name is needed later; identity codes stay out of captures.
    // A blank name code would make the logged-in user a guest.
    QString fallbackName = loginName;
    // The caller's login name comes first. Only when it is blank is the parameters' "nameCode"
    // used as the fallback.
    if (StringUtility::isBlankString(fallbackName) && parameters)
        fallbackName = KZJsonValue::text(parameters->value(QLatin1String("nameCode"))).value_or(QString());
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block, fallbackName](const QJsonValue &answer) {
            const QJsonObject data = dataOf(answer);
            GlobalData &state = GlobalData::shareInstance();
            // id and tokenId are written only when present, so an answer without them leaves the
            // previous values in GlobalData.
            if (data.contains(QLatin1String("id")))
                state.loginSucId = KZJsonValue::text(data.value(QLatin1String("id"))).value_or(QString());
            if (data.contains(QLatin1String("tokenId")))
                state.token = KZJsonValue::text(data.value(QLatin1String("tokenId"))).value_or(QString());
            UserInfoModel user = userFromData(data);
            // userId already holds consNo or nameCode, whichever userFromData read last. The
            // fallback name is used only when both are absent or blank.
            state.nameCode = StringUtility::isBlankString(user.userId) ? fallbackName : user.userId;
            user.roleType = QStringLiteral("1002");
            if (block)
                block(user, std::monostate(), true);
        },
        [block](const std::optional<QString> &code, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            // This is the default failure for a login. Only the three codes below replace it with
            // the platform's own code and its message.
            QVariantMap failure = loginFailure(kLoginFailureType, kLoginFailure);
            // Whether the platform itself refused: a failure with its own code.
            // Without one (no connection, no envelope) the stored login stays good.
            const bool refused = code.has_value();
            // Comparing an empty optional with a string gives false, so a failure without a code
            // (a transport failure) never raises the lock.
            if (code == kRemoteLockCode) {
                raiseRemoteLock();
                // The page still hears of it, so it does not wait on the lock.
                failure = loginFailure(*code, failureText(message, kLoginFailure));
            } else if (code == QLatin1String("1000007") || code == QLatin1String("1000000")) {
                failure = loginFailure(*code, failureText(message, kLoginFailure));
            }
            // refused is true for any platform code, including codes that have no branch above.
            failure.insert(QStringLiteral("refused"), refused);
            if (block)
                block(std::nullopt, failure, false);
        });
}

void KZHttpRequest::userQuitLoginWithBlock(KZNoDataCompletion block, const QString &path,
                                           const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("退出登录失败"));
}

void KZHttpRequest::getImageCodeWithBlock(KZDataCompletion<QVariantMap> block, const QString &path,
                                          const std::optional<QJsonObject> &parameters)
{
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            const QJsonObject data = dataOf(answer);
            QVariantMap captcha;
            // GUID gets an entry only when its text can be read.
            if (const auto guid = KZJsonValue::text(data.value(QLatin1String("GUID"))))
                captcha.insert(QStringLiteral("GUID"), *guid);
            const QJsonValue io = data.value(QLatin1String("io"));
            if (io.isString()) {
                // One character per byte of the picture.
                const QImage picture = QImage::fromData(io.toString().toLatin1());
                if (!picture.isNull())
                    captcha.insert(QStringLiteral("io"), picture);
                else
                    KZLOG_WARN("{}", "captcha picture does not decode");
            }
            // The block still succeeds when neither member was usable, so the map it receives may
            // be empty.
            if (block)
                block(captcha, std::monostate(), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (block)
                block(std::nullopt, failureText(message, QStringLiteral("获取验证码失败")), false);
        });
}

void KZHttpRequest::userRegisterWithBlock(KZNoDataCompletion block, const QString &path,
                                          const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("用户注册失败"));
}

namespace {

// The SMS requests log that a code went out, never the code.
void logCodeSent(const QJsonValue &)
{
    KZLOG_INFO("{}", "checkCode sent");
}

} // namespace

void KZHttpRequest::getVerificationCodeWithBlock(KZNoDataCompletion block, const QString &path,
                                                 const std::optional<QJsonObject> &parameters)
{
    // Each of the SMS requests passes logCodeSent as `after`, so a success only logs that a code
    // went out.
    postNoData(true, std::move(block), path, parameters, QStringLiteral("获取短信验证码失败"), logCodeSent);
}

void KZHttpRequest::getCodeByForgetWithBlock(KZNoDataCompletion block, const QString &path,
                                             const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("获取短信验证码失败"), logCodeSent);
}

void KZHttpRequest::validateSMSCodeWithBlock(KZNoDataCompletion block, const QString &path,
                                             const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("验证码验证失败"));
}

void KZHttpRequest::getCodeByBindWithBlock(KZNoDataCompletion block, const QString &path,
                                           const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("获取短信验证码失败"), logCodeSent);
}

void KZHttpRequest::BindingTelWithBlock(KZNoDataCompletion block, const QString &path,
                                        const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("获取短信验证码失败"), logCodeSent);
}

void KZHttpRequest::changePwdWithBlock(KZNoDataCompletion block, const QString &path,
                                       const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("密码重置失败"));
}

void KZHttpRequest::changePwdByOldWithBlock(KZNoDataCompletion block, const QString &path,
                                            const std::optional<QJsonObject> &parameters)
{
    postNoData(true, std::move(block), path, parameters, QStringLiteral("修改密码失败"));
}

void KZHttpRequest::bindAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                         const std::optional<QJsonObject> &parameters)
{
    // The customer-number requests post to the current node rather than to the head office.
    postNoData(false, std::move(block), path, parameters, QStringLiteral("用电户号绑定失败"));
}

void KZHttpRequest::unbindAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                           const std::optional<QJsonObject> &parameters)
{
    postNoData(false, std::move(block), path, parameters, QStringLiteral("用电户号解绑失败"));
}

void KZHttpRequest::setDefaultAccountWithBlock(KZNoDataCompletion block, const QString &path,
                                               const std::optional<QJsonObject> &parameters)
{
    postNoData(false, std::move(block), path, parameters, QStringLiteral("设置默认户号失败"));
}

namespace {

// Rebuilds the number groups, the bound rows and the number in use from the answer. Given data
// [{name:"A", list:[{account:"1", isDefault:1, atype:2}, {account:"2", atype:3}]}], it produces
// one group "A" with two rows, publicUserId "1", bindAccountType "2" and group type "3". When
// typeCount is 0, the groups stay empty and every bound row is deleted.
void rebuildAccounts(const QJsonValue &result)
{
    GlobalData &state = GlobalData::shareInstance();
    // The groups are reset before the answer is read, even when the list turns out to be empty.
    state.consnoArr = QList<GlobalData::ConsNoGroup>();
    QList<std::shared_ptr<UserInfoModel>> rows;

    bool inUseListed = false;
    if (KZJsonValue::integerValue(result[QLatin1String("typeCount")]) != 0) {
        // Rows are tagged "1" while logged in and "0" otherwise, which matches the two role values
        // cleared from the table below.
        const QString roleType = state.isLogin ? QStringLiteral("1") : QStringLiteral("0");
        for (const QJsonValue &item : result[QLatin1String("data")].toArray()) {
            const QJsonObject category = item.toObject();
            GlobalData::ConsNoGroup group;
            setIfPresent(category, "name", group.accountName);
            for (const QJsonValue &entry : category.value(QLatin1String("list")).toArray()) {
                const QJsonObject account = entry.toObject();
                auto user = std::make_shared<UserInfoModel>();
                setIfPresent(account, "id", user->accountId);
                setIfPresent(account, "account", user->userId);
                if (account.contains(QLatin1String("atype")))
                    user->aType = QString::number(KZJsonValue::integerValue(account.value(QLatin1String("atype"))));
                if (account.contains(QLatin1String("isDefault")))
                    user->isDefault = KZJsonValue::integerValue(account.value(QLatin1String("isDefault"))) != 0;
                setIfPresent(account, "atypeName", user->aTypeName);
                setIfPresent(account, "nickName", user->nickName);
                user->roleType = roleType;
                // When several rows are flagged as default, each one overwrites the last, so the
                // last default row becomes the number in use.
                if (user->isDefault) {
                    state.publicUserId = user->userId;
                    state.bindAccountType = user->aType;
                }
                // This check runs after the default is taken, so a default row always counts as
                // listed. A non-default row counts only when it equals the number already in use.
                if (!state.publicUserId.isEmpty() && user->userId == state.publicUserId)
                    inUseListed = true;
                rows.append(user);
                group.accountContent.append(user);
            }
            // The group's type is the aType of its last row, or empty when the group has no rows.
            group.accountType = group.accountContent.isEmpty() ? QString() : group.accountContent.last()->aType;
            state.consnoArr->append(group);
        }
    }
    // The table is replaced in one commit.
    KZDBManager::transaction([&rows](SqliteDatabase &) {
        // Both role tags are cleared before every parsed row is added. The lambda returns true, so
        // the deletes and inserts are committed together.
        UserInfoOperations::clearBindAccount(QStringLiteral("1"));
        UserInfoOperations::clearBindAccount(QStringLiteral("0"));
        for (const auto &user : std::as_const(rows))
            UserInfoOperations::addUserInfo(*user);
        return true;
    });
    // A number no longer bound must not stay in use.
    if (!inUseListed && !state.publicUserId.isEmpty()) {
        KZLOG_INFO("{}", "customer number in use is no longer bound");
        state.publicUserId.clear();
        state.bindAccountType.clear();
    }
}

} // namespace

void KZHttpRequest::getAccountListWithBlock(KZNoDataCompletion block, const QString &path,
                                            const std::optional<QJsonObject> &parameters)
{
    postKZHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            // The state is rebuilt before the block runs, so the block already sees the new groups
            // and rows.
            rebuildAccounts(answer[QLatin1String("result")]);
            if (block)
                block(std::monostate(), std::monostate(), true);
        },
        fixedTextFailure(block, QStringLiteral("获取用电户号列表失败")));
}

void KZHttpRequest::getAccountDetailInfoWithBlock(KZDataCompletion<UserInfoModel> block, const QString &path,
                                                  const std::optional<QJsonObject> &parameters)
{
    postKZHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            const QJsonObject data = dataOf(answer);
            // The answer is read the same way as a login's, with regType added as the role.
            // Nothing is written to GlobalData here.
            UserInfoModel user = userFromData(data);
            setIfPresent(data, "regType", user.roleType);
            if (block)
                block(user, std::monostate(), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (block)
                block(std::nullopt, failureText(message, QStringLiteral("获取户号信息失败")), false);
        });
}

void KZHttpRequest::getHeadIconWithBlock(KZDataCompletion<QJsonValue> block, const QString &path,
                                         const std::optional<QJsonObject> &parameters)
{
    postKZHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            if (block)
                block(answer[QLatin1String("result")][QLatin1String("data")], std::monostate(), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            if (block)
                block(std::nullopt, errorOrNone(error), false);
        });
}

void KZHttpRequest::uploadHeadIconWithBlock(KZValueCompletion block, const QString &path,
                                            const QByteArray &headIconData, const QJsonObject &parameter)
{
    // userId names both the file part and the "userId" header; it is empty when the parameter
    // lacks that member.
    const QString userId = KZJsonValue::text(parameter.value(QLatin1String("userId"))).value_or(QString());
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(GlobalData::shareInstance().qnServerCode.zurOdirUrl));
    // The answer is handled on the main thread whoever starts the upload.
    if (auto *app = QCoreApplication::instance(); app && client->thread() != app->thread())
        client->moveToThread(app->thread());

    // The boundary carries a random hex tail, so file bytes are unlikely to contain it by chance.
    const QByteArray boundary = "Boundary+" + StringUtility::createRandomString().toLatin1().toHex();
    QByteArray body;
    // Each parameter member, userId included, becomes a text part. The parts follow QJsonObject's
    // sorted key order.
    for (auto it = parameter.constBegin(); it != parameter.constEnd(); ++it) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(it.key()) + "\r\n\r\n";
        body += KZJsonValue::text(it.value()).value_or(QString()).toUtf8() + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"ipk\"; filename=" + quoted(userId) +
            "\r\nContent-Type: image\r\n\r\n";
    // The closing delimiter ends with "--", which ends the multipart body after the picture bytes.
    body += headIconData + "\r\n--" + boundary + "--\r\n";

    QNetworkRequest request = client->requestWithPath(path);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    // The upload header is added after Content-Type, and userId is then set as its own raw header.
    KZURLRequest::addUploadHeader(request, path);
    request.setRawHeader("userId", userId.toUtf8());

    KZHttpClient::Handlers handlers;
    handlers.uploadProgress = [](qint64, qint64 total, qint64 expected) {
        KZLOG_INFO("Sent {} of {} bytes", total, expected);
    };
    handlers.finished = [block, client](const KZHttpResponse &response) {
        if (response.error) {
            KZLOG_INFO("avatar upload failed: {}", response.error->description);
            if (block)
                block(*response.error, false);
            return;
        }
        KZLOG_INFO("数据传输成功。返回结果：{}  ", QString::fromUtf8(response.body));
        // Plain answers count as accepted; an answer envelope is judged.
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        const QJsonObject answer = document.object();
        // Only a JSON object carrying "succ" or "result" is judged. Anything else, such as a plain
        // "OK" body, counts as accepted; {"succ":false} is refused with no message.
        if (document.isObject() &&
            (answer.contains(QLatin1String("succ")) || answer.contains(QLatin1String("result")))) {
            const QJsonValue result = answer.value(QLatin1String("result"));
            const bool accepted = KZJsonValue::boolValue(answer.value(QLatin1String("succ"))) &&
                                  KZJsonValue::text(result[QLatin1String("code")]) == KZBaseHttpRequest::kSuccessCode;
            if (!accepted) {
                const std::optional<QString> message = KZJsonValue::text(result[QLatin1String("msg")]);
                if (block) {
                    // A blank or missing msg completes with none rather than an empty text.
                    if (message && !StringUtility::isBlankString(*message))
                        block(*message, false);
                    else
                        block(std::monostate(), false);
                }
                return;
            }
        }
        if (block)
            block(std::monostate(), true);
    };
    client->send("POST", request, body, std::move(handlers));
}

namespace {

// Only logs the outcome. An answer that arrives but fails the succ and code check logs `failed`,
// just as a failed request does.
void postDeviceReport(const QString &path, const std::optional<QJsonObject> &parameters, const char *succeeded,
                      const char *failed)
{
    KZBaseHttpRequest::postKZHttpRequestWithUrl(
        path, parameters,
        [succeeded, failed](const QJsonValue &answer) {
            const bool ok = KZJsonValue::boolValue(answer[QLatin1String("succ")]) &&
                            KZJsonValue::text(answer[QLatin1String("result")][QLatin1String("code")]) ==
                                KZBaseHttpRequest::kSuccessCode;
            KZLOG_INFO("{}", ok ? succeeded : failed);
        },
        [failed](const std::optional<QString> &, const std::optional<QString> &, const std::optional<KZHttpError> &) {
            KZLOG_INFO("{}", failed);
        });
}

} // namespace

void KZHttpRequest::bindTokenWithBlock(KZNoDataCompletion, const QString &path,
                                       const std::optional<QJsonObject> &parameters)
{
    // The completion parameter is unnamed and dropped, so its caller never hears back.
    postDeviceReport(path, parameters, "push success", "push failed");
}

void KZHttpRequest::saveAppUnreadMsgNumWithBlock(KZNoDataCompletion, const QString &path,
                                                 const std::optional<QJsonObject> &parameters)
{
    postDeviceReport(path, parameters, "发送离线消息条数成功", "发送离线消息条数失败");
}

void KZHttpRequest::uploadUserBehaviorWithBlock(KZValueCompletion block, const QString &path, const QString &appId,
                                                const QString &name, const QString &versionid, const QString &opt_type,
                                                const QString &funid, const QString &loginDevice, const QString &extend)
{
    QJsonObject parameters;
    parameters.insert(QStringLiteral("appid"), appId);
    // A blank name is replaced by the device id, and both values are masked in the log below.
    parameters.insert(QStringLiteral("namecode"), StringUtility::isBlankString(name) ? loginDevice : name);
    parameters.insert(QStringLiteral("versionid"), versionid);
    parameters.insert(QStringLiteral("opt_type"), opt_type);
    parameters.insert(QStringLiteral("funid"), funid);
    parameters.insert(QStringLiteral("Logindevice"), loginDevice);
    parameters.insert(QStringLiteral("extend"), extend);
    // Who and which device stay out of the log.
    KZLOG_INFO("param  =   appid {} opt_type {} funid {} namecode {} Logindevice {}", appId, opt_type, funid,
               Logging::masked(parameters.value(QStringLiteral("namecode")).toString()), Logging::masked(loginDevice));
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            // A non-zero result.data.state completes with YES; any other state completes with NO
            // and no info.
            const QJsonValue state = answer[QLatin1String("result")][QLatin1String("data")][QLatin1String("state")];
            if (block)
                block(std::monostate(), KZJsonValue::integerValue(state) != 0);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            if (block)
                block(errorOrNone(error), false);
        });
}

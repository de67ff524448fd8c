/*
 * Turns the app store's HTTP answers into app records for the catalogue, desktop and update pages.
 * Each KZHttpRequest method posts its request through one of the shared post helpers, reads the
 * JSON answer with member and KZJsonValue, and hands the result to its completion block. A single
 * reader, appFromEntry, fills a KZAppModel from one answer entry, and a Column picks which members
 * that kind of answer carries. Several handlers merge server entries with the state already stored
 * through KZAppOperations or KZExpressAppOperation, and the search handler writes a corrected
 * state back. The handlers written here call their block only after checking that it is set.
 */
#include "KZHttpRequest.h"
#include "KZRequestSupport.h"
#include "KZTypeId.h"

#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZExpressAppOperation.h"
#include "KZJsonValue.h"
#include "KZURLRequest.h"
#include "Logging.h"
#include "StringUtility.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

using namespace KZRequestSupport;

// Which answer an app record is read from; each reads its own members.
enum class Column { Page, Update, Search, Detail, Default, Main };

// The head-office download root in front of a relative address; an absolute
// one stays as it is.
QString completedAddress(const QJsonValue &value)
{
    // A missing value, or one KZJsonValue::text does not read as text, gives an empty string
    // instead of a download root with nothing after it.
    const std::optional<QString> text = KZJsonValue::text(value);
    if (!text)
        return QString();
    return KZURLRequest::downloadAddress(*text);
}

// A list keeps only the items read as text, in their order, and may come back empty; a single text
// becomes a one-item list; anything else gives nullopt, so a caller can tell "no paragraphs" from
// "an empty list".
std::optional<QStringList> paragraphs(const QJsonValue &value)
{
    if (value.isArray()) {
        QStringList list;
        for (const QJsonValue &item : value.toArray())
            if (auto text = KZJsonValue::text(item))
                list << *text;
        return list;
    }
    if (auto text = KZJsonValue::text(value))
        return QStringList{*text};
    return std::nullopt;
}

// The Column decides member by member what is read. For example, a Page entry with version "2.1"
// sets newerVersion to "2.1" and leaves version at its default; a Search entry reads no version at
// all; filesize is read only for Update, Default and Main; the icon comes from "app_url" only for
// Main and from "iconurl" for every other column.
KZAppModel appFromEntry(const QJsonValue &entry, Column column)
{
    KZAppModel app;
    app.appId = KZJsonValue::textOrEmpty(member(entry, "appId"));
    app.appName = KZJsonValue::textOrEmpty(member(entry, "appName"));
    app.company = KZJsonValue::textOrEmpty(member(entry, "company"));
    app.appDescription = KZJsonValue::textOrEmpty(member(entry, "summary"));
    if (column == Column::Main) {
        app.summaryArr = paragraphs(member(entry, "summary"));
        app.appIcon = completedAddress(member(entry, "app_url"));
    } else {
        app.appIcon = completedAddress(member(entry, "iconurl"));
    }
    // A page entry's version is the one the store offers, so it must not overwrite the installed
    // version; searchAppWithBlock copies the stored version into search results instead.
    if (column == Column::Page)
        app.newerVersion = KZJsonValue::textOrEmpty(member(entry, "version"));
    else if (column != Column::Search)
        app.version = KZJsonValue::textOrEmpty(member(entry, "version"));
    if (column == Column::Update || column == Column::Default || column == Column::Main)
        app.fileSize = KZJsonValue::integerValue(member(entry, "filesize"));
    // Lowercased whatever case the server sends, so hashes from different answers have one form.
    app.apphash = KZJsonValue::textOrEmpty(member(entry, "hash_value")).toLower();
    // Only default-app paths get the download root put in front; every other column keeps the path
    // exactly as sent.
    app.downloadUrl = column == Column::Default ? completedAddress(member(entry, "path"))
                                                : KZJsonValue::textOrEmpty(member(entry, "path"));
    app.appCode = KZJsonValue::textOrEmpty(member(entry, "appCode"));
    if (column != Column::Main)
        app.isVq = KZJsonValue::boolValue(member(entry, "isvq")) ? 1 : 0;
    if (column != Column::Update) {
        // Not read for update offers. For Main, "app_url" serves as the icon address and, when
        // app_type reads true, also as thirdAppLink.
        app.isThirdApp = KZJsonValue::boolValue(member(entry, "app_type"));
        if (app.isThirdApp)
            app.thirdAppLink = KZJsonValue::textOrEmpty(member(entry, "app_url"));
    }
    if (column == Column::Detail) {
        // Detail answers are passed through checkedDetail first, so these flags and the
        // "introduce" list are already of an accepted kind here.
        app.isNeedLogin = KZJsonValue::boolValue(member(entry, "islogin"));
        app.summaryArr = paragraphs(member(entry, "introduce"));
    }
    return app;
}

// A list's object entries; anything that is not a list gives none.
QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &item : value.toArray())
        if (item.isObject())
            objects << item.toObject();
    return objects;
}

// succ true, the code "000000" and an object as data.
bool holdsDataObject(const QJsonValue &answer)
{
    // A result that is not an object stops the check before the code or data is looked at.
    const QJsonValue result = member(answer, "result");
    return result.isObject() && KZJsonValue::boolValue(member(answer, "succ")) &&
           KZJsonValue::text(member(result, "code")) == KZBaseHttpRequest::kSuccessCode &&
           member(result, "data").isObject();
}

// The details answer checked member by member: a member of the wrong kind
// counts as missing and is logged, so no page reads a list as a text or an
// object as a flag.
QJsonObject checkedDetail(QJsonObject data)
{
    // Text accepts only JSON strings, TextOrNumber strings or numbers, Flag booleans, numbers or
    // strings, and Texts only lists.
    enum class Kind { Text, TextOrNumber, Flag, Texts };
    static const QList<QPair<const char *, Kind>> kMembers = {
        {"appId", Kind::TextOrNumber}, {"appName", Kind::Text},         {"iconurl", Kind::Text},
        {"company", Kind::Text},       {"summary", Kind::Text},         {"version", Kind::TextOrNumber},
        {"path", Kind::Text},          {"hash_value", Kind::Text},      {"islogin", Kind::Flag},
        {"isvq", Kind::Flag},          {"introduce", Kind::Texts},      {"app_type", Kind::Flag},
        {"app_url", Kind::Text},       {"appCode", Kind::TextOrNumber},
    };
    for (const auto &[name, kind] : kMembers) {
        const QString key = QLatin1String(name);
        const QJsonValue value = data.value(key);
        // An absent member stays absent without a warning; only a present member of the wrong kind
        // is logged.
        if (value.isUndefined())
            continue;
        bool fits = false;
        switch (kind) {
        case Kind::Text:
            fits = value.isString();
            break;
        case Kind::TextOrNumber:
            fits = value.isString() || value.isDouble();
            break;
        case Kind::Flag:
            fits = value.isBool() || value.isDouble() || value.isString();
            break;
        case Kind::Texts:
            fits = value.isArray();
            // A list is replaced by its text items alone: ["a", 3, "b"] becomes ["a", "b"] with
            // one warning. A list holding no texts stays as an empty list rather than being
            // removed.
            if (fits) {
                QJsonArray texts;
                for (const QJsonValue &item : value.toArray()) {
                    if (item.isString())
                        texts.append(item);
                    else
                        KZLOG_WARN("app details: a paragraph of \"introduce\" is not a text, left out");
                }
                data.insert(key, texts);
            }
            break;
        }
        if (!fits) {
            KZLOG_WARN("app details: member \"{}\" of the wrong kind, taken as missing", key);
            // After removal the reader sees the member as undefined, the same as if the server had
            // never sent it. The object is taken by value, so the caller's copy is untouched.
            data.remove(key);
        }
    }
    return data;
}

// A text as QJsonDocument writes it in a compact document.
void appendJsonText(QByteArray &out, const QString &text)
{
    // Printable ASCII other than quote and backslash needs no escaping, and toLatin1 gives those
    // characters as the same single bytes.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\');
    });
    if (plain) {
        out += '"';
        out += text.toLatin1();
        out += '"';
        return;
    }
    // Anything to escape: Qt's own writer, so that the bytes stay its bytes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out += QByteArrayView(array).sliced(1, array.size() - 2);
}

} // namespace

// Example: no installed apps, type "allapp", page 1 of 20 gives
// {"appIdVersion":[],"flag":"1","pageNo":"1","pageSize":"20","typeid":"allapp","userType":"1"}.
// The page number and size go out as texts, not numbers.
QByteArray KZHttpRequest::appListBody(const QString &type, qint64 pageNum, qint64 pageSize,
                                      const QList<KZAppRowState> &installed)
{
    // The members in QJsonObject's order (sorted by name).
    QByteArray body;
    // Only a size estimate; the array still grows if ids or versions are longer.
    body.reserve(64 + installed.size() * 48);
    body += "{\"appIdVersion\":[";
    for (qsizetype i = 0; i < installed.size(); ++i) {
        // A comma goes before every item except the first, so an empty or one-item list has none.
        if (i > 0)
            body += ',';
        body += "{\"appId\":";
        appendJsonText(body, installed.at(i).appId);
        body += ",\"appVersion\":";
        appendJsonText(body, installed.at(i).version);
        body += '}';
    }
    body += "],\"flag\":\"1\",\"pageNo\":";
    appendJsonText(body, QString::number(pageNum));
    body += ",\"pageSize\":";
    appendJsonText(body, QString::number(pageSize));
    body += ",\"typeid\":";
    appendJsonText(body, type);
    body += ",\"userType\":\"1\"}";
    return body;
}

// The resulting list has three parts in order: update offers for installed apps, the remaining
// installed apps as partial rows, then the catalogue page entries.
void KZHttpRequest::getAppListWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path,
                                        const QString &type, qint64 pageNum, qint64 pageSize, qint64,
                                        const QList<KZAppRowState> &installed)
{
    postKZQNHttpRequestWithBody(
        path, appListBody(type, pageNum, pageSize, installed),
        [block, type, installed](const QJsonValue &answer) {
            const QJsonValue result = member(answer, "result");
            const QList<QJsonObject> offers = objectsOf(member(result, "refData"));
            // Rows per installed app id: the offers and the list are looked up
            // by id, not searched, as every installed app is in the list. An
            // answer without offers needs no table.
            QHash<QString, int> rowsOfId;
            // Each id is counted, so an app id that appears twice among the installed rows yields
            // two update rows from one offer.
            if (!offers.isEmpty()) {
                rowsOfId.reserve(installed.size());
                for (const KZAppRowState &app : installed)
                    ++rowsOfId[app.appId];
            }
            const QList<QJsonObject> entries = objectsOf(member(result, "data"));
            QList<KZAppModel> list;
            list.reserve(installed.size() + offers.size() + entries.size());
            QSet<QString> offered;
            for (const QJsonObject &offer : offers) {
                const QString appId = KZJsonValue::textOrEmpty(offer.value(QLatin1String("appId")));
                // An offer whose id is not installed finds no count and gives no row; with no
                // offers the table stays empty and this loop never runs.
                for (int row = rowsOfId.value(appId); row > 0; --row) {
                    KZAppModel update = appFromEntry(offer, Column::Update);
                    update.state = KZAppStateUpdatable;
                    update.isHasUpdateMsg = true;
                    // Recorded so the installed pass below skips every id that already got an
                    // update row.
                    offered.insert(update.appId);
                    list << std::move(update);
                }
            }
            // The others as stored, read partly: a row reads the rest when it
            // is shown (see KZAppModel::isPartial).
            for (const KZAppRowState &app : installed) {
                if (offered.contains(app.appId))
                    continue;
                KZAppModel &model = list.emplaceBack();
                model.appId = app.appId;
                model.version = app.version;
                model.state = app.state;
                model.isHasUpdateMsg = app.isHasUpdateMsg;
                model.isPartial = true;
            }
            // Only a type id (four digits of user type, four of app type)
            // has a user type; the store's whole catalogue ("allapp") is no
            // such id and has none, which is no error.
            const qint32 userType = type.size() == KZTypeId::kLength ? KZTypeId::userType(type) : 0;
            for (const QJsonObject &entry : entries) {
                KZAppModel app = appFromEntry(entry, Column::Page);
                app.appUserType = userType;
                // Every page entry is marked as not installed here, whatever is installed locally.
                app.state = KZAppStateNotInstalled;
                list << app;
            }
            if (block)
                // The list's own optional, made for this call: the store
                // moves its records out.
                block(std::optional<QList<KZAppModel>>(std::move(list)), std::monostate(), true);
        },
        errorFailure(block));
}

void KZHttpRequest::getAppInfoBlock(KZDataCompletion<KZAppModel> block, const QString &path, const QString &appId)
{
    postKZQNHttpRequestWithUrl(
        path, QJsonObject{{QStringLiteral("appid"), appId}},
        [block](const QJsonValue &answer) {
            // Data is read before the block check, but nothing is done with it when no block is
            // set.
            const QJsonValue data = member(member(answer, "result"), "data");
            if (!block)
                return;
            if (!data.isObject()) {
                // A data member that is missing or not an object is reported as a failure with no
                // model and no message.
                block(std::nullopt, std::monostate(), false);
                return;
            }
            block(appFromEntry(checkedDetail(data.toObject()), Column::Detail), std::monostate(), true);
        },
        errorFailure(block));
}

void KZHttpRequest::searchAppWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path,
                                       const QString &searchString)
{
    const QJsonObject parameters{{QStringLiteral("searchString"), searchString},
                                 {QStringLiteral("userType"), QStringLiteral("1")}};
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            QList<KZAppModel> list;
            for (const QJsonObject &entry : objectsOf(member(member(answer, "result"), "data"))) {
                KZAppModel app = appFromEntry(entry, Column::Search);
                // A stored record overrides the server's view of user type, login need, update
                // flag, version and state.
                if (const std::optional<KZAppModel> stored = KZAppOperations::queryApp(app.appId)) {
                    app.appUserType = stored->appUserType;
                    app.isNeedLogin = stored->isNeedLogin;
                    app.isHasUpdateMsg = stored->isHasUpdateMsg;
                    app.version = stored->version;
                    app.state = stored->state;
                    if (stored->state == KZAppStateDownloading) {
                        // No download runs at this point: put the state back.
                        app.state = stored->isHasUpdateMsg ? KZAppStateUpdatable : KZAppStateNotInstalled;
                        // Written back to the store too, so the stored record and the returned
                        // list show the same state.
                        KZAppOperations::updateAppState(app.state, app.appId);
                    }
                } else {
                    // Without a stored record the version stays empty, since the Search column
                    // reads none.
                    app.state = KZAppStateNotInstalled;
                }
                list << app;
            }
            if (block)
                block(list, std::monostate(), true);
        },
        errorFailure(block));
}

void KZHttpRequest::getDefaultAndSynchronousAppWithBlock(KZDataCompletion<QList<KZAppModel>> block, const QString &path,
                                                         const std::optional<QJsonObject> &parameters)
{
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            const QJsonValue data = member(member(answer, "result"), "data");
            // A missing data member counts as an empty list and succeeds; a data member of any
            // other kind than a list fails.
            if (!data.isArray() && !data.isUndefined()) {
                if (block)
                    block(std::nullopt, std::monostate(), false);
                return;
            }
            QList<KZAppModel> list;
            for (const QJsonObject &entry : objectsOf(data)) {
                KZAppModel app = appFromEntry(entry, Column::Default);
                // isDefault wins over isDownLoad: an entry with both set to 1 is listed as a
                // default app and the stored record is not consulted.
                if (KZJsonValue::integerValue(entry.value(QLatin1String("isDefault"))) == 1) {
                    app.isDefaultApp = 1;
                    app.state = KZAppStateNotInstalled;
                    list << app;
                } else if (KZJsonValue::integerValue(entry.value(QLatin1String("isDownLoad"))) == 1) {
                    app.isDefaultApp = 2;
                    if (const std::optional<KZAppModel> stored = KZAppOperations::queryApp(app.appId)) {
                        app.isNeedLogin = stored->isNeedLogin;
                        app.isHasUpdateMsg = stored->isHasUpdateMsg;
                        app.version = stored->version;
                        app.state = stored->state;
                        // The stored mark replaces 2, so an app stored with another mark is
                        // dropped by the check below.
                        app.isDefaultApp = stored->isDefaultApp;
                    } else {
                        app.state = KZAppStateNotInstalled;
                    }
                    // A synchronised app is listed only while it is neither installed nor
                    // updatable and still marked 2; for example a stored state of
                    // KZAppStateInstalled leaves it out.
                    if (app.state != KZAppStateInstalled && app.state != KZAppStateUpdatable && app.isDefaultApp == 2)
                        list << app;
                } else {
                    // Entries with neither flag set to 1 are only logged and left out of the list.
                    KZLOG_INFO("{}", "非缺省、同步应用");
                }
            }
            if (block)
                block(list, std::monostate(), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (block)
                block(std::nullopt, failureText(message, QStringLiteral("获取缺省、同步应用失败")), false);
        });
}

void KZHttpRequest::getDefaultMainAppWithBlock(KZDataCompletion<KZAppModel> block, const QString &path)
{
    postKZQNHttpRequestWithUrl(
        path, std::nullopt,
        [block](const QJsonValue &answer) {
            if (!holdsDataObject(answer)) {
                if (block)
                    block(std::nullopt, QStringLiteral("首页获取失败"), false);
                return;
            }
            const QJsonValue data = member(member(answer, "result"), "data");
            // Set before the completeness check below, so the id is kept even when the record is
            // then rejected.
            GlobalData::shareInstance().dynamicMainPageId = KZJsonValue::textOrEmpty(member(data, "appId"));
            const KZAppModel app = appFromEntry(data, Column::Main);
            // A blank address or id still passes the partly filled record to the block, with a
            // failure message and false.
            if (StringUtility::isBlankString(app.downloadUrl) || StringUtility::isBlankString(app.appId)) {
                KZLOG_ERROR("install AppInfo is incomplete ----> ::::::: {}/{}", app.downloadUrl, app.appId);
                if (block)
                    block(app, QStringLiteral("首页加载失败"), false);
                return;
            }
            if (block)
                block(app, QStringLiteral("正在加载首页"), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (block)
                block(std::nullopt, failureText(message, QStringLiteral("首页加载失败")), false);
        });
}

void KZHttpRequest::getDesktopInfoWithBlock(KZDataCompletion<QList<KZExpressAppModel>> block, const QString &path,
                                            const std::optional<QJsonObject> &parameters)
{
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            if (!holdsDataObject(answer)) {
                if (block)
                    block(std::nullopt, QStringLiteral("获取失败"), false);
                return;
            }
            const QString nameCode = GlobalData::shareInstance().nameCode;
            // The user id keys the express-app lookups below; a blank name code falls back to
            // "guest".
            const QString userId = StringUtility::isBlankString(nameCode) ? QStringLiteral("guest") : nameCode;
            QList<KZExpressAppModel> list;
            const QJsonValue data = member(member(answer, "result"), "data");
            for (const QJsonObject &entry : objectsOf(member(data, "desktopInfo"))) {
                const QJsonValue info = entry.value(QLatin1String("appInfo"));
                KZExpressAppModel app;
                app.userId = userId;
                app.appId = KZJsonValue::textOrEmpty(member(info, "appId"));
                app.appName = KZJsonValue::textOrEmpty(member(info, "appName"));
                // The entry's type is read as an integer and stored unsigned.
                app.expressAppType = quint64(KZJsonValue::integerValue(entry.value(QLatin1String("type"))));
                app.appIconUrl = KZJsonValue::textOrEmpty(member(info, "iconurl"));
                app.isThirdApp = KZJsonValue::boolValue(member(info, "app_type"));
                if (app.isThirdApp)
                    app.thirdAppLink = KZJsonValue::textOrEmpty(member(info, "app_url"));
                app.appCode = KZJsonValue::textOrEmpty(member(info, "appCode"));
                // State comes from the express-app record for this user first, then from the
                // stored app, and otherwise is not installed.
                if (KZExpressAppOperation::isExpressAppExist(app.appId, userId))
                    app.state = KZExpressAppOperation::queryExpressAppInfoByAppId(app.appId, userId).state;
                else if (KZAppOperations::queryAppIsAlreadyExist(app.appId))
                    app.state = KZAppOperations::queryApp(app.appId).value_or(KZAppModel()).state;
                else
                    app.state = KZAppStateNotInstalled;
                list << app;
            }
            if (block)
                block(list, QStringLiteral("获取成功"), true);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (!block)
                return;
            // The server's message is passed on when there is one; otherwise the block gets no
            // message.
            if (message)
                block(std::nullopt, *message, false);
            else
                block(std::nullopt, std::monostate(), false);
        });
}

void KZHttpRequest::synDesktopInfoWithBlock(KZValueCompletion block, const QString &path,
                                            const std::optional<QJsonObject> &parameters)
{
    postKZQNHttpRequestWithUrl(
        path, parameters, [](const QJsonValue &) { KZLOG_INFO("{}", "syn success"); },
        [block](const std::optional<QString> &, const std::optional<QString> &message,
                const std::optional<KZHttpError> &) {
            if (block) {
                if (message)
                    block(*message, false);
                else
                    block(std::monostate(), false);
            }
            KZLOG_INFO("{}", "syn failed");
        });
}

void KZHttpRequest::getAdImgWithBlock(KZDataCompletion<QJsonValue> block, const QString &path,
                                      const std::optional<QJsonObject> &parameters)
{
    // Sent through the non-QN helper. The data member is handed over as it is, even when
    // undefined, and always with success true.
    postKZHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            if (block)
                block(member(member(answer, "result"), "data"), std::monostate(), true);
        },
        errorFailure(block));
}

void KZHttpRequest::checkAppSelfIsNeedUpdateWithBlock(KZVersionCompletion block, const QString &path,
                                                      const std::optional<QJsonObject> &)
{
    // Fixed parameters are sent in place of any passed in; the passed parameters are not read.
    const QJsonObject parameters{{QStringLiteral("appStoreFlag"), QStringLiteral("1")},
                                 {QStringLiteral("osType"), QStringLiteral("1")},
                                 {QStringLiteral("userType"), QStringLiteral("1")}};
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            const QJsonValue data = member(member(answer, "result"), "data");
            KZVersionAnswer version;
            version.version = KZJsonValue::textOrEmpty(member(data, "version"));
            version.versionName = KZJsonValue::textOrEmpty(member(data, "versionName"));
            version.path = KZJsonValue::textOrEmpty(member(data, "path"));
            version.updateDesc = KZJsonValue::textOrEmpty(member(data, "updateDesc"));
            if (block)
                block(std::nullopt, version, KZJsonValue::integerValue(member(data, "isUpdate")) == 2);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            // The transport error is passed on with an empty version answer.
            if (block)
                block(error, KZVersionAnswer(), false);
        });
}

void KZHttpRequest::getAppFilesecretKeyBlock(KZDataCompletion<QString> block, const QString &path, const QString &appId)
{
    postKZHttpRequestWithUrl(
        path, QJsonObject{{QStringLiteral("id"), appId}},
        [block](const QJsonValue &answer) {
            if (block)
                block(KZJsonValue::text(member(answer, "secretKey")), std::monostate(), true);
        },
        errorFailure(block));
}

void KZHttpRequest::getDataDemoWithBlock(KZDataCompletion<QStringList> block, const QString &path,
                                         const QString &param1, const QString &param2, const QString &param3)
{
    const QJsonObject parameters{
        {QStringLiteral("key1"), param1}, {QStringLiteral("key2"), param2}, {QStringLiteral("key3"), param3}};
    // Unlike the other calls this one signs and sends the request itself on the client's own
    // thread, and checks succ and the result code here.
    auto client = AppHttpClient::sharedClient();
    client->runOnClientThread([client, path, parameters, block] {
        // A request with no signed body is sent with an empty body.
        const AppHttpClient::SignedRequest request = client->signedRequest(path, parameters);
        client->sendJson(
            "POST", request.request, request.body.value_or(QByteArray()),
            [block](const QJsonValue &answer) {
                const QJsonValue result = member(answer, "result");
                // A false succ or any other result code fails with neither data nor message,
                // unlike the transport error below, which is passed on.
                if (!KZJsonValue::boolValue(member(answer, "succ")) ||
                    KZJsonValue::text(member(result, "code")) != KZBaseHttpRequest::kSuccessCode) {
                    if (block)
                        block(std::nullopt, std::monostate(), false);
                    return;
                }
                QStringList list;
                // Each object entry contributes its "resultSting" text; entries without it are
                // skipped.
                for (const QJsonObject &entry : objectsOf(member(result, "data")))
                    if (auto text = KZJsonValue::text(entry.value(QLatin1String("resultSting"))))
                        list << *text;
                if (block)
                    block(list, std::monostate(), true);
            },
            [block](const KZHttpError &error) {
                if (block)
                    block(std::nullopt, error, false);
            });
    });
}

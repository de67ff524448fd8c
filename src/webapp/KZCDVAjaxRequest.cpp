/*
 * Lets a web page call its app's service. All three actions end in request, which checks the
 * arguments, reads the calling app's code from the app table, picks the ajax base address, and
 * hands everything to KZHttpRequest as a form body or a query string. The callback replies to the
 * page once: OK with the answer or ERROR. It replies only while the plugin still exists.
 */
#include "KZCDVAjaxRequest.h"

#include "AppConfig.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZHttpRequest.h"
#include "KZJsonValue.h"
#include "Logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

namespace {

// The system's own client code, as in its platform requests.
const QString kClientCode = QStringLiteral("511");

// Objects and arrays become compact JSON text, so a nested parameter travels as one JSON value.
// Other values go through KZJsonValue::text, and anything it cannot read becomes empty.
QString valueText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return KZJsonValue::text(value).value_or(QString());
}

} // namespace

KZCDVAjaxRequest::KZCDVAjaxRequest(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("ajaxRequest"), [this](const PluginCommand &command) { ajaxRequest(command); });
    addAction(QStringLiteral("ajaxRequestPost"), [this](const PluginCommand &command) { ajaxRequestPost(command); });
    addAction(QStringLiteral("postJSON"), [this](const PluginCommand &command) { postJSON(command); });
}

QString KZCDVAjaxRequest::encodedPairs(const QJsonObject &parameters, const QStringList &keys)
{
    QStringList pairs;
    for (const QString &key : keys) {
        // For example, {"a b":"x&y"} with keys ["a b"] gives "a%20b=x%26y".
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(valueText(parameters.value(key))));
    }
    return pairs.join(QLatin1Char('&'));
}

QString KZCDVAjaxRequest::urlConnect(const QString &base, const QJsonObject &parameters, const QStringList &keys)
{
    const QString query = encodedPairs(parameters, keys);
    return query.isEmpty() ? base : base + QLatin1Char('?') + query;
}

QString KZCDVAjaxRequest::ajaxAddressForOpenApp(const QString &appId)
{
    const GlobalData &state = GlobalData::shareInstance();
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(appId);
    // A record with isVq uses the head office address in qnServerCode. Any other app, or one
    // missing from the table, uses the current node's address.
    return app && app->isVq ? state.qnServerCode.ajaxUrl : state.currentNode.ajaxUrl;
}

void KZCDVAjaxRequest::ajaxRequest(const PluginCommand &command)
{
    request(command, false);
}

void KZCDVAjaxRequest::ajaxRequestPost(const PluginCommand &command)
{
    request(command, true);
}

void KZCDVAjaxRequest::postJSON(const PluginCommand &command)
{
    request(command, true);
}

void KZCDVAjaxRequest::request(const PluginCommand &command, bool form)
{
    // Arguments 0 to 2 must all be present. A shorter call is dropped without any reply, so the
    // page's callback never fires.
    if (command.count() < 3)
        return;
    const QJsonValue parameters = command.argumentAt(1);
    // A form needs names and values; a query simply goes without them.
    if (form && !parameters.isObject()) {
        send(PluginResult::error(), command);
        return;
    }
    // Signed with the calling app's own code, whatever the page names.
    const QString appId = webAppId();
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(appId);
    if (!app || app->appCode.isEmpty()) {
        KZLOG_WARN("{}", "ajax request of an app without its code refused");
        send(PluginResult::error(), command);
        return;
    }
    const QString encoded =
        parameters.isObject() ? encodedPairs(parameters.toObject(), command.keyOrder(1)) : QString();
    const QString base = ajaxAddressForOpenApp(appId);
    const QString serverCode = KZJsonValue::text(command.argumentAt(2)).value_or(QString());
    const QString signWord = AppConfig::shared().signWord();

    QPointer<KZCDVAjaxRequest> self(this);
    // The callback captures a guard rather than this, so an answer that arrives after the plugin
    // is gone is dropped. A transport error and a missing answer both give ERROR.
    auto done = [self, command](const std::optional<KZHttpError> &error, const std::optional<QJsonValue> &answer) {
        if (!self)
            return;
        if (error || !answer)
            self->send(PluginResult::error(), command);
        else
            self->send(PluginResult::ok(*answer), command);
    };
    // Converting to Latin-1 loses nothing here, because percent-encoding leaves only ASCII.
    if (form)
        KZHttpRequest::sendAjaxFormWithBlock(done, base, encoded.toLatin1(), serverCode, kClientCode, app->appCode,
                                             signWord);
    else
        KZHttpRequest::sendAjaxQueryWithBlock(done, base, encoded, serverCode, kClientCode, app->appCode, signWord);
}

#include "KZNativeApp.h"

#include "AlertView.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZHttpRequest.h"
#include "KZURLOpener.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "StoreNotifications.h"
#include "StringUtility.h"

#include <QCoreApplication>
#include <QRegularExpression>

std::optional<QUrl> KZNativeApp::schemeUrl(const QString &appCode)
{
    const QHash<QString, QString> &table = GlobalData::shareInstance().urlSchemedict;
    // Schemes are case-insensitive; the table and the codes may be upper case.
    const QString scheme = table.value(appCode, appCode).trimmed().toLower();
    // A letter followed by letters, digits, "+", "." or "-". Anything with ":" or "/" fails, so a
    // table entry cannot carry a path or host.
    static const QRegularExpression plain(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    static const QStringList refused = {QStringLiteral("file"), QStringLiteral("data"), QStringLiteral("javascript"),
                                        QStringLiteral("about")};
    if (!plain.match(scheme).hasMatch() || refused.contains(scheme)) {
        KZLOG_WARN("native app not opened: refused URL scheme");
        return std::nullopt;
    }
    return QUrl(scheme + QStringLiteral("://"));
}

std::optional<QUrl> KZNativeApp::fallbackUrl(const QString &link)
{
    if (StringUtility::isBlankString(link))
        return std::nullopt;
    // StrictMode makes malformed input give an invalid URL rather than a corrected one.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A scheme with no host, such as "https:foo", is refused as well.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        KZLOG_WARN("native app download page not opened: not an http or https address");
        return std::nullopt;
    }
    return url;
}

void KZNativeApp::openOrTell(const KZAppModel &model)
{
    const std::optional<QUrl> link = fallbackUrl(model.thirdAppLink);
    auto tell = [] {
        KZLOG_INFO("{}", "native app not opened, nor its download page");
        (new AlertView(QString(), QString::fromUtf8(kCannotOpen), QStringLiteral("确定")))->show();
    };
    // The download page once the scheme has failed, however it failed.
    auto orTheLink = [link, tell] {
        if (!link)
            return tell();
        KZURLOpener::openURL(*link, nullptr, [tell](const KZURLOpener::Outcome &outcome) {
            if (!outcome.opened())
                tell();
        });
    };
    const std::optional<QUrl> url = schemeUrl(model.appCode);
    if (!url)
        return orTheLink();
    // A failed scheme falls through to the download page. A refused scheme already went there
    // directly.
    KZURLOpener::openURL(*url, nullptr, [orTheLink](const KZURLOpener::Outcome &outcome) {
        if (!outcome.opened())
            orTheLink();
    });
}

void KZNativeApp::addToLocalList(const KZAppModel &model)
{
    // Insert first: the two state updates refer to the row by appId.
    KZAppOperations::insertAppModel(model);
    KZAppOperations::updateAppState(KZAppStateInstalled, model.appId);
    KZAppOperations::updateSyncAppState(model.appId);
    const GlobalData &state = GlobalData::shareInstance();
    // The upload result is only logged. The success notification is posted without waiting for it.
    KZHttpRequest::uploadUserBehaviorWithBlock(
        [](const KZCompletionInfo &, bool ok) {
            KZLOG_INFO("{}", ok ? "用户行为分析成功(第三方应用)------>1" : "用户行为分析失败(第三方应用)------>1");
        },
        QStringLiteral("category/uploadappinfo.do"), model.appId, state.nameCode,
        QCoreApplication::applicationVersion(), QStringLiteral("1"), QString(), state.deviceUUID, QString());
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(StoreNotifications::kThirdAppAddSuccess));
}

QString KZNativeApp::addQuestion(const QString &appName)
{
    return QStringLiteral("是否将<%1>加入本地应用列表？").arg(appName);
}

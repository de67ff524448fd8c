#pragma once

#include "HybridPlugin.h"
#include "KZAppModel.h"

#include <QJsonObject>
#include <QList>

#include <optional>

// The platform's apps for pages that list them (the home page's web main
// page above all): the user's default apps, what a tap on an app means, and
// the default customer number of an account type.
class KZCDVAppOperCordovaPlugin : public HybridPlugin {
    Q_OBJECT
public:
    static constexpr const char *kDefaultAppsPath = "app/defaultDownLoadApp.do";
    static constexpr const char *kNotInstalled = "应用未安装";
    static constexpr const char *kNewVersion = "应用有新版本";
    static constexpr const char *kMustUpdate = "应用有新版本，需要更新后才可以使用";
    static constexpr const char *kInstalling = "应用正在安装";

    explicit KZCDVAppOperCordovaPlugin(CommandDelegate *commandDelegate);

    // OK {"rows": the default apps but "webview"} once every app of the
    // answer is in the app table; OK without message when the request fails.
    void getDefaultAppList(const PluginCommand &command);
    // [0] app id: opens it (no reply), or answers why not and shows its
    // details. An app still downloading gets no reply at all.
    void openClickApp(const PluginCommand &command);
    // [0] app id: looks the app up; nothing else, no reply.
    void startDownload(const PluginCommand &command);
    // [0] account type: OK with the default number of that type as text; no
    // reply when there is none (or the app may not read the session).
    void getBindAccount(const PluginCommand &command);

    // A reply row of getDefaultAppList:.
    static QJsonObject rowOf(const KZAppModel &app);

private:
    void answerTap(const PluginCommand &command, const QString &appId, const std::optional<KZAppModel> &app);
};

#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

#include "KZAppWebViewController.h"
class NavigationController;

// Starts an installed web app: runs the launch steps in their fixed order and
// pushes the container page with the app's folder and start page. One starter
// serves the whole process; tests install a double in its place. Main thread.
class KZWebAppManipulator {
public:
    // The launch steps, in chain order.
    enum Command : quint64 {
        CheckStartUpParameters = 1,
        LoadAppConfig = 32,
        AppValidityCheck = 33,
        NeedLoginCheck = 34,
        GetAppHomepage = 35,
        GetAppType = 36,
        GetAppWhiteList = 37,
        SetAppNavigationBarTitle = 512,
        SetAppTheme = 513,
        StartApp = 2,
        Stopped = 888,
    };
    static constexpr const char *kInvalidAppNotice = "应用未正确安装，请重新下载安装";

    KZWebAppManipulator();
    virtual ~KZWebAppManipulator();

    // The process-wide starter, made on first call.
    static std::shared_ptr<KZWebAppManipulator> defaultCommand();
    // Replaces the process-wide starter; an empty one brings back the default.
    static void setDefaultCommand(std::shared_ptr<KZWebAppManipulator> command);
    static void releaseLoadWebAppCommand() { setDefaultCommand({}); }

    // Runs the chain for the folder; its last step pushes the container page
    // (animated, bottom bar hidden) on the stack. A failed step stops it.
    virtual void startWebAppIn(const QString &path, NavigationController *navigationController, const QString &html);
    void executeCommand(quint64 command, const QVariant &parameter = {});

    // "/index.html" for a blank page, else "/" followed by the page.
    static QString startPageFor(const QString &html);
    // Whether the page (its path part, before any query or fragment) lies
    // inside the app's folder; a blank page always does.
    static bool isPageInside(const QString &folder, const QString &html);

    bool bWebAppisRunning() const { return m_bWebAppisRunning; }
    QString webAppPath() const { return m_webAppPath; }
    KZAppWebViewController *webViewController() const { return m_webViewController; }
    // The steps the last start ran, in order.
    QList<quint64> lastChain() const { return m_lastChain; }

protected:
    bool doCheckStartUpParameters(const QVariantMap &parameters);
    bool doLoadAppConfig(const QString &path);
    bool doAppValidityCheck();
    bool doNeedLoginCheck() { return true; }
    bool doGetAppHomepage() { return true; }
    bool doGetAppType() { return true; }
    bool doGetAppWhiteList();
    bool doSetAppNavigationBarTitle() { return true; }
    bool doSetAppThemeWithParameterString() { return true; }
    void doStartApp();

private:
    // The step's failure, told to the user.
    void refuse(const QString &why);

    bool m_bWebAppisRunning = false;
    QString m_webAppPath;
    QString m_htmlStr;
    QPointer<NavigationController> m_rootController;
    QPointer<KZAppWebViewController> m_webViewController;
    QStringList m_whitelist;
    QString m_manifestAppId;
    QList<quint64> m_lastChain;
};

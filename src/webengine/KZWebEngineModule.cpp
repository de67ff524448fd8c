// The web engine module: Qt WebEngine behind the plain function table of
// KZWebEngineFunctions. Loaded by the first KZWebView; never unloaded.

#include "KZAppSchemeHandler.h"
#include "KZFileUrlBlocker.h"
#include "KZWebEngineFunctions.h"
#include "KZWebOrigin.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Before the engine starts (its first profile), or the scheme is not known
// to it: the module is loaded by the first web view, which makes none before
// this has run.
void registerAppScheme()
{
    if (!QWebEngineUrlScheme::schemeByName(KZWebOrigin::kScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(KZWebOrigin::kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The pages' widgets compose through Qt's shared OpenGL context, and turn
// the window they are in to composing through OpenGL too. Where no context
// could be made (no GLX or EGL, a failing driver) the window cannot do that:
// the pages then go through Qt Quick's software renderer, and the window
// stays drawn as it was. A choice made in the environment stays.
void drawInSoftwareWithoutOpenGL()
{
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if ((shared && shared->isValid()) || qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

KZPageHost g_host{};

// Every view's page. Nothing of the engine's own reaches the user: a load
// that fails keeps what the view showed (nothing on a first load) and adds
// no entry to its history, where the engine would show its English error
// page with a button that reloads outside the page's flow; a page's
// questions are the app's alerts and file chooser, not the engine's
// desktop dialogs.
class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, QWidget *view) : QWebEnginePage(profile, view)
    {
        settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        connect(this, &QWebEnginePage::renderProcessTerminated, this, &Page::rendererEnded);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type != NavigationTypeReload && type != NavigationTypeRedirect)
            m_loadedAgain = false;
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    void javaScriptAlert(const QUrl &, const QString &text) override
    {
        if (g_host.alert)
            ask<bool>([&text](QWidget *view, const std::function<void(bool)> &done) {
                g_host.alert(view, text, [done] { done(true); });
            });
    }

    bool javaScriptConfirm(const QUrl &, const QString &text) override
    {
        // What the engine asks before a page that wants to stay is left: a
        // page here is left as on a phone, without a question.
        if (text == QCoreApplication::translate("QWebEnginePage", "Are you sure you want to leave this page? "
                                                                  "Changes that you made may not be saved."))
            return true;
        if (!g_host.confirm)
            return false;
        return ask<bool>(
                   [&text](QWidget *view, const std::function<void(bool)> &done) { g_host.confirm(view, text, done); })
            .value_or(false);
    }

    // No question with a text box in the app: answered as cancelled.
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

    QStringList chooseFiles(FileSelectionMode mode, const QStringList &, const QStringList &) override
    {
        // A page saves nothing of its own (its downloads are refused too).
        if (mode == FileSelectSave || !g_host.chooseFiles)
            return {};
        return ask<QStringList>([mode](QWidget *view, const std::function<void(QStringList)> &done) {
                   g_host.chooseFiles(view, mode == FileSelectOpenMultiple, mode == FileSelectUploadFolder,
                                      [done](const QStringList &paths) { done(paths); });
               })
            .value_or(QStringList());
    }

private:
    // A renderer that crashed or was killed would leave the view empty for
    // good: its page loads again, as any load does (the page's indicator
    // shows), once for each page the user or the app opened, so that a page
    // that ends its renderer each time is not loaded again and again.
    void rendererEnded(RenderProcessTerminationStatus status, int exitCode)
    {
        if (status == NormalTerminationStatus)
            return;
        const bool again = !m_loadedAgain;
        const char *how = status == CrashedTerminationStatus  ? "crashed"
                          : status == KilledTerminationStatus ? "was killed"
                                                              : "ended abnormally";
        if (g_host.warn)
            g_host.warn(QStringLiteral("a page's renderer %1 (exit code %2): %3")
                            .arg(QLatin1String(how))
                            .arg(exitCode)
                            .arg(again ? QStringLiteral("the page loads again")
                                       : QStringLiteral("it ended again, the page stays empty")));
        if (!again)
            return;
        m_loadedAgain = true;
        // Once the engine has done with the renderer that ended.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!QCoreApplication::closingDown())
                    triggerAction(Reload);
            },
            Qt::QueuedConnection);
    }

    // The engine waits for the answer before the page's script goes on, and
    // asks through calls that return it: the window's events run meanwhile.
    // While the user answers, the page is nobody's child, so that a view
    // closed meanwhile leaves it until the engine's call has returned.
    template <typename T>
    std::optional<T> ask(const std::function<void(QWidget *, const std::function<void(T)> &)> &question)
    {
        QPointer<QWidget> view = qobject_cast<QWidget *>(parent());
        if (!view)
            return std::nullopt;
        auto answer = std::make_shared<std::optional<T>>();
        QEventLoop loop;
        QPointer<QEventLoop> waiting(&loop);
        QObject::connect(view, &QObject::destroyed, &loop, &QEventLoop::quit);
        setParent(nullptr);
        question(view, [answer, waiting](T value) {
            if (answer->has_value())
                return;
            *answer = std::move(value);
            if (waiting)
                waiting->quit();
        });
        if (!answer->has_value() && view)
            loop.exec();
        if (view)
            setParent(view);
        else
            deleteLater();
        return *answer;
    }

    bool m_loadedAgain = false;
};

// The storage of one web app (in memory, for the run, as the pages' storage
// always was): made on first use, shared by that app's pages, forgotten when
// the app is deleted and gone with the last page that used it.
struct AppProfile {
    QWebEngineProfile *profile = nullptr;
    QString host;
    int pages = 0;
    bool dropped = false;
};

// By host and folder, so that two app homes never share one.
QHash<QString, std::shared_ptr<AppProfile>> &appProfiles()
{
    static QHash<QString, std::shared_ptr<AppProfile>> profiles;
    return profiles;
}

// The remote pages (news, help, agreement) share one storage of their own,
// away from every web app; made on first use.
QWebEngineProfile *g_remoteProfile = nullptr;

QWebEngineProfile *remoteProfile()
{
    if (!g_remoteProfile)
        g_remoteProfile = new QWebEngineProfile;
    return g_remoteProfile;
}

// A storage reads the application's proxy when it is made, and again only
// when one of its requests asks for a proxy, a request that still goes by
// the proxy read before. A storage made while the pages' proxy could not
// listen (the proxy read then refuses every connection: the engine fails
// with ERR_PROXY_CONNECTION_FAILED) takes the new one so: a probe page loads
// an address that only a proxy can answer until it no longer fails there.
constexpr int kProxyConnectionFailed = -130;
constexpr int kProbeTries = 50;
constexpr int kProbeSpacingMs = 20;
// The proxy read before refuses at once; a probe still under way by then
// has gone past it.
constexpr int kProbeLongestMs = 10 * 1000;

std::function<void(bool)> g_proxyProbeHook;

// One page a profile, loaded again for each try: each new page would start
// a renderer process of its own, and each one's end costs the engine's
// thread a wait on the process that reaps it.
void probeUntilTaken(const QPointer<QWebEngineProfile> &profile, QWebEnginePage *page, int triesLeft,
                     const std::function<void()> &done)
{
    if (!profile) {
        delete page;
        done();
        return;
    }
    if (!page)
        page = new QWebEnginePage(profile.data());
    auto *longest = new QTimer(page);
    auto ended = [profile, page, longest, triesLeft, done](bool before) {
        page->disconnect();
        longest->stop();
        longest->deleteLater();
        if (g_proxyProbeHook)
            g_proxyProbeHook(before);
        if (!before || triesLeft <= 1) {
            page->deleteLater();
            done();
            return;
        }
        QTimer::singleShot(kProbeSpacingMs, QCoreApplication::instance(),
                           [profile, page, triesLeft, done] { probeUntilTaken(profile, page, triesLeft - 1, done); });
    };
    QObject::connect(page, &QWebEnginePage::loadingChanged, page, [ended](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            ended(info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                  info.errorCode() == kProxyConnectionFailed);
    });
    longest->setSingleShot(true);
    QObject::connect(longest, &QTimer::timeout, page, [ended] { ended(false); });
    longest->start(kProbeLongestMs);
    // 0.0.0.0: not among the addresses the engine reaches without a proxy,
    // and one the pages' proxy refuses without a look-up.
    page->load(QUrl(QStringLiteral("http://0.0.0.0/")));
}

void takeApplicationProxy(const std::function<void()> &done)
{
    QList<QPointer<QWebEngineProfile>> profiles;
    if (g_remoteProfile)
        profiles.append(g_remoteProfile);
    for (const std::shared_ptr<AppProfile> &entry : std::as_const(appProfiles()))
        profiles.append(entry->profile);
    if (profiles.isEmpty()) {
        done();
        return;
    }
    auto left = std::make_shared<qsizetype>(profiles.size());
    for (const QPointer<QWebEngineProfile> &profile : std::as_const(profiles))
        probeUntilTaken(profile, nullptr, kProbeTries, [left, done] {
            if (--*left == 0)
                done();
        });
}

QWebEnginePage *appPage(const QString &host, const QString &folder, QWidget *view)
{
    const QString key = host + QLatin1Char('\n') + QFileInfo(folder).canonicalFilePath();
    std::shared_ptr<AppProfile> &entry = appProfiles()[key];
    if (!entry) {
        entry = std::make_shared<AppProfile>();
        entry->profile = new QWebEngineProfile; // off the record: nothing on disk
        entry->host = host;
        entry->profile->installUrlSchemeHandler(KZWebOrigin::kScheme,
                                                new KZAppSchemeHandler(host, folder, entry->profile));
        entry->profile->setUrlRequestInterceptor(new KZFileUrlBlocker(entry->profile));
    }
    ++entry->pages;
    auto *page = new Page(entry->profile, view);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    QObject::connect(page, &QObject::destroyed, entry->profile, [held = entry] {
        if (--held->pages <= 0 && held->dropped)
            held->profile->deleteLater();
    });
    return page;
}

void dropAppProfiles(const QString &host)
{
    for (auto it = appProfiles().begin(); it != appProfiles().end();) {
        if ((*it)->host != host) {
            ++it;
            continue;
        }
        (*it)->dropped = true;
        if ((*it)->pages <= 0)
            (*it)->profile->deleteLater();
        it = appProfiles().erase(it);
    }
}

QWebEngineView *engineView(QWidget *view)
{
    return static_cast<QWebEngineView *>(view);
}

// The local proxy's user name and password, for the run.
std::pair<QString, QString> &localProxyCredential()
{
    static std::pair<QString, QString> credential;
    return credential;
}

// Set on a view once it has its page; without one, the view would make a
// page of the engine's default profile on first use.
const char kHasPage[] = "kzHasPage";
// Why the view's last load failed, for the view's log line.
const char kLoadError[] = "kzLoadError";

bool hasPage(const QWidget *view)
{
    return view->property(kHasPage).toBool();
}

void setPage(QWidget *view, QWebEnginePage *page)
{
    engineView(view)->setPage(page);
    view->setProperty(kHasPage, true);
    // The engine asks once per storage, then sends it unasked.
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, view,
                     [](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                         const auto &[user, password] = localProxyCredential();
                         if (proxyHost != QLatin1String("127.0.0.1") || user.isEmpty())
                             return;
                         authenticator->setUser(user);
                         authenticator->setPassword(password);
                     });
    QObject::connect(page, &QWebEnginePage::loadingChanged, view, [view](const QWebEngineLoadingInfo &info) {
        // A load given up for another one (net error -3) is no failure.
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == -3) {
            view->setProperty(kLoadError, QVariant());
            return;
        }
        // Without query or fragment: they may carry a session's tokens.
        const QString page = info.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        view->setProperty(kLoadError,
                          QStringLiteral("%1: %2 (error %3)").arg(page, info.errorString()).arg(info.errorCode()));
    });
}

QWebEngineView *ready(QWidget *view)
{
    if (!hasPage(view))
        setPage(view, new Page(remoteProfile(), view));
    return engineView(view);
}

const QWebEngineView *ready(const QWidget *view)
{
    return ready(const_cast<QWidget *>(view));
}

// Whether the certificate's alternative names hold the host, as the engine
// reads them: a common name counts for nothing there, an address matches an
// address entry only, and a wildcard stands for the whole first label.
bool altNamesHold(const QSslCertificate &leaf, const QString &host)
{
    const auto names = leaf.subjectAlternativeNames();
    const QHostAddress address(host);
    if (!address.isNull()) {
        const QList<QString> addresses = names.values(QSsl::IpAddressEntry);
        return std::any_of(addresses.cbegin(), addresses.cend(), [&address](const QString &entry) {
            return QHostAddress(entry).isEqual(address, QHostAddress::StrictConversion);
        });
    }
    auto bare = [](const QString &name) {
        const QString lower = QString::fromLatin1(QUrl::toAce(name)).toLower();
        return lower.endsWith(QLatin1Char('.')) ? lower.chopped(1) : lower;
    };
    const QString wanted = bare(host);
    const qsizetype firstDot = wanted.indexOf(QLatin1Char('.'));
    const QList<QString> dnsNames = names.values(QSsl::DnsEntry);
    return std::any_of(dnsNames.cbegin(), dnsNames.cend(), [&](const QString &entry) {
        const QString name = bare(entry);
        if (name == wanted)
            return true;
        return name.startsWith(QLatin1String("*.")) && name.indexOf(QLatin1Char('.'), 2) > 0 && firstDot > 0 &&
               QStringView(wanted).mid(firstDot) == QStringView(name).mid(1);
    });
}

// A pinned certificate stands for the names it gives only: as the HTTP
// client's TLS socket checks them (the check behind QSslCertificate::verify
// with a host name is the socket's own), and as the engine does, which finds
// them in the alternative names alone. A name only in the common name is
// refused here too, so the page fails at once with the certificate error.
bool namesHost(const QList<QSslCertificate> &chain, const QString &host)
{
    if (host.isEmpty() || chain.isEmpty())
        return false;
    const QList<QSslError> errors = QSslCertificate::verify(chain, host);
    return std::none_of(errors.cbegin(), errors.cend(),
                        [](const QSslError &e) { return e.error() == QSslError::HostNameMismatch; }) &&
           altNamesHold(chain.first(), host);
}

void acceptPinned(QWebEngineCertificateError error, const QString &pemFile)
{
    const QList<QSslCertificate> chain = error.certificateChain();
    QFile file(pemFile);
    if (!chain.isEmpty() && error.isOverridable() && file.open(QIODevice::ReadOnly) &&
        QSslCertificate::fromData(file.readAll(), QSsl::Pem).contains(chain.first()) &&
        namesHost(chain, error.url().host())) {
        error.acceptCertificate();
        return;
    }
    error.rejectCertificate();
}

const KZWebEngineFunctions kFunctions{
    KZWebEngineFunctions::kVersion,
    // Its page comes with the first use: a web app's view gets its own.
    [](QWidget *parent) -> QWidget * {
        auto *view = new QWebEngineView(parent);
        // A page shows only its own menus, as on a phone: the engine's
        // (back, reload, save page, view source) never opens, while the
        // page's contextmenu handlers still run.
        view->setContextMenuPolicy(Qt::NoContextMenu);
        return view;
    },
    [](QWidget *view, const QUrl &url) { ready(view)->load(url); },
    [](QWidget *view, const QString &html, const QUrl &baseUrl) { ready(view)->setHtml(html, baseUrl); },
    [](const QWidget *view) { return ready(view)->url(); },
    [](const QWidget *view) { return ready(view)->title(); },
    [](QWidget *view, const QString &script, const std::function<void(const QVariant &)> &callback) {
        if (callback)
            ready(view)->page()->runJavaScript(script, callback);
        else
            ready(view)->page()->runJavaScript(script);
    },
    [](const QWidget *view) { return ready(view)->history()->canGoBack(); },
    [](QWidget *view) {
        // The entry in force turns to the one being gone to at once.
        QWebEngineHistory *history = ready(view)->history();
        const int before = history->currentItemIndex();
        ready(view)->back();
        return history->currentItemIndex() != before;
    },
    [](QWidget *view) { ready(view)->forward(); },
    [](QWidget *view) { ready(view)->reload(); },
    [](QWidget *view, const QColor &colour) { ready(view)->page()->setBackgroundColor(colour); },
    [](const QWidget *view) { return ready(view)->page()->backgroundColor(); },
    [](QWidget *view, const QString &pemFile) {
        QObject::connect(ready(view)->page(), &QWebEnginePage::certificateError, view,
                         [pemFile](const QWebEngineCertificateError &error) { acceptPinned(error, pemFile); });
    },
    [](QWidget *view) {
        QObject::connect(ready(view)->page(), &QWebEnginePage::newWindowRequested, view,
                         [](QWebEngineNewWindowRequest &) {});
    },
    [](QWidget *view, QObject *object, const QString &name, const QString &connectorScript) {
        QWebEnginePage *page = ready(view)->page();
        auto *channel = new QWebChannel(page);
        channel->registerObject(name, object);
        page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

        QWebEngineScript connector;
        connector.setName(name + QStringLiteral("Connector"));
        connector.setSourceCode(connectorScript);
        connector.setInjectionPoint(QWebEngineScript::DocumentCreation);
        connector.setWorldId(QWebEngineScript::ApplicationWorld);
        connector.setRunsOnSubFrames(false);
        page->scripts().insert(connector);
    },
    [](QWidget *view, const QString &host, const QString &folder) {
        QWebEnginePage *old = hasPage(view) ? engineView(view)->page() : nullptr;
        setPage(view, appPage(host, folder, view));
        if (old && old->parent() == view)
            old->deleteLater();
    },
    [](const QString &host) { dropAppProfiles(host); },
    [](std::optional<QString> (*resolver)(const QString &, const QString &)) {
        KZAppSchemeHandler::setShownFiles(resolver);
    },
    [](const QString &user, const QString &password) {
        localProxyCredential() = {user, password};
    },
    &takeApplicationProxy,
    [](const KZPageHost &host) { g_host = host; },
    [](const std::function<void(bool)> &hook) { g_proxyProbeHook = hook; },
};

} // namespace

extern "C" Q_DECL_EXPORT const KZWebEngineFunctions *kz_webengine_functions()
{
    static const bool registered = [] {
        registerAppScheme();
        drawInSoftwareWithoutOpenGL();
        return true;
    }();
    (void)registered;
    return &kFunctions;
}

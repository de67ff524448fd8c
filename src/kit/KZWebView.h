#pragma once

// A web view whose engine loads on first use. Linking Qt WebEngine into the
// app costs about 150 ms and 30 MiB before the first window, and most runs
// never open a web page; so the engine lives in a module (libkz_webengine)
// that the first KZWebView loads, once it may start (setBeforeEngineLoads)
// and the window has drawn with no page sliding: a page that opens shows at
// once, saying it is loading, and input made while the engine starts comes
// once it has, to the page it was aimed at. Main thread.

#include <QColor>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class KZWebView : public QWidget {
    Q_OBJECT

public:
    explicit KZWebView(QWidget *parent = nullptr);
    ~KZWebView() override;

    // Whether a web view has loaded the engine in this process.
    static bool isEngineLoaded();
    // Runs once, on the window's thread, when the first view is made: calls
    // `ready` (at once, or later on that thread) once the engine may start
    // (it reads its settings then), with the user name and password the
    // engine answers a proxy on 127.0.0.1 with (empty: none) and whether the
    // pages' proxy is in force. While it is not, the engine's pages go
    // through a proxy that fails closed: a view whose first page is local
    // (a web app's, a file, a string) loads it all the same, every other
    // keeps what it is asked to do, in its order, until `ready` is called
    // again with the proxy in force. Nothing waits for it.
    using EngineMayStart = std::function<void(const std::pair<QString, QString> &proxyCredential, bool proxyInForce)>;
    using BeforeEngineLoads = void (*)(const EngineMayStart &ready);
    static void setBeforeEngineLoads(BeforeEngineLoads hook);
    // For tests: runs on the window's thread as the engine starts to load.
    static void setEngineStartHook(std::function<void()> hook);
    // For tests: runs on the window's thread as each load of the probe that
    // has a storage take the pages' proxy ends, with whether it still went
    // by the proxy the storage read before.
    static void setProxyProbeHook(std::function<void(bool stillTheOldProxy)> hook);

    void load(const QUrl &url);
    void setHtml(const QString &html, const QUrl &baseUrl = {});
    QUrl url() const;
    QString title() const;
    void runJavaScript(const QString &script, const std::function<void(const QVariant &)> &callback = {});
    bool canGoBack() const;
    // Whether it moved: a history of pages the user never acted on (moved on
    // by script alone) can say it goes back and then not move.
    bool back();
    void forward();
    void reload();

    // The colour behind the page where it is transparent.
    void setPageBackground(const QColor &colour);
    QColor pageBackground() const;

    // A site whose certificate the system does not trust still opens when it
    // presents exactly a certificate the app is pinned to (the local
    // platform); any other is refused.
    void acceptPinnedCertificates();
    // Pages of this view may not open windows of their own.
    void refuseNewWindows();
    // Publishes `object` to the page's scripts in their own isolated world
    // as `name`, and runs Qt's web channel library and `connectorScript`
    // there at each document creation.
    void attachChannel(QObject *object, const QString &name, const QString &connectorScript);
    // Makes this the view of one web app: its own storage, its folder served
    // as "kzapp://<host>/…" (KZWebOrigin), no file URLs. First, before any
    // other set-up or load.
    void useWebApp(const QString &host, const QString &folder);

    // The engine's own view (a QWebEngineView), for tests; nullptr while the
    // view waits for the engine or the pages' proxy, or when the engine
    // could not be loaded.
    QWidget *engineView() const { return m_engine; }

signals:
    void loadStarted();
    void loadFinished(bool ok);
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the view's pages need besides the engine: nothing (a local first
    // page), the pages' proxy, or not known yet.
    enum class Needs { Unknown, Nothing, Proxy };

    static void engineMayStart(const std::pair<QString, QString> &proxyCredential, bool proxyInForce);
    static void startEngineWhenStill();
    static void attachWaitingViews();
    bool mayAttach() const;
    // Makes the engine's view in this one (where the engine could be
    // loaded) and does what was asked meanwhile.
    void attachEngine();
    // Keeps `call` for when the view has its engine; false once it has (or
    // the engine could not be loaded). `needs` is what the call's page
    // needs; the first call that tells decides for the view.
    bool waitForEngine(std::function<void()> call, Needs needs = Needs::Unknown);
    // Watches the view and the widgets it lies in, up to its window.
    void watchPlace();
    // Tells the engine where its widgets are on the screen now.
    void tellEnginePlace();

    QPointer<QWidget> m_engine;
    bool m_attached = false;
    Needs m_needs = Needs::Unknown;
    QColor m_background; // the page's, told before the engine came too
    std::vector<std::function<void()>> m_waiting;
    QList<QPointer<QWidget>> m_place;
};

#pragma once

// A web view whose engine loads on first use. Linking Qt WebEngine into the
// app costs about 150 ms and 30 MiB before the first window, and most runs
// never open a web page; so the engine lives in a module (libkz_webengine)
// that the first KZWebView loads, once it may start (setBeforeEngineLoads).
// Main thread.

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
    // engine answers a proxy on 127.0.0.1 with (empty: none). Until then
    // every view shows no page and keeps what it is asked to do, in its
    // order, for when the engine is there; nothing waits for it.
    using EngineMayStart = std::function<void(const std::pair<QString, QString> &)>;
    using BeforeEngineLoads = void (*)(const EngineMayStart &ready);
    static void setBeforeEngineLoads(BeforeEngineLoads hook);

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
    // as `name`, and runs `connectorScript` there at each document creation.
    void attachChannel(QObject *object, const QString &name, const QString &connectorScript);
    // Makes this the view of one web app: its own storage, its folder served
    // as "kzapp://<host>/…" (KZWebOrigin), no file URLs. First, before any
    // other set-up or load.
    void useWebApp(const QString &host, const QString &folder);

    // The engine's own view (a QWebEngineView), for tests; nullptr while the
    // engine waits to start, or when it could not be loaded.
    QWidget *engineView() const { return m_engine; }

signals:
    void loadStarted();
    void loadFinished(bool ok);
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void engineMayStart(const std::pair<QString, QString> &proxyCredential);
    // Makes the engine's view in this one (where the engine could be
    // loaded) and does what was asked meanwhile.
    void attachEngine();
    // Keeps `call` for when the engine is there; false once it is (or
    // could not be loaded).
    bool waitForEngine(std::function<void()> call);
    // Watches the view and the widgets it lies in, up to its window.
    void watchPlace();
    // Tells the engine where its widgets are on the screen now.
    void tellEnginePlace();

    QPointer<QWidget> m_engine;
    bool m_attached = false;
    std::vector<std::function<void()>> m_waiting;
    QList<QPointer<QWidget>> m_place;
};

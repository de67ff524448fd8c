#include "KZWebView.h"

#include "AlertView.h"
#include "AppConfig.h"
#include "KZFileDialog.h"
#include "KZModuleLoader.h"
#include "KZWebEngineFunctions.h"
#include "KZWebOrigin.h"
#include "Logging.h"
#include "MainWindow.h"
#include "TapGuard.h"
#include "UserEnvironment.h"
#include "WindowStill.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMoveEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

// Exported by Qt GUI, declared only in its private headers.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The engine draws through Qt's global share context, which it sets up
// itself only when it is linked into the program and loads before the
// application object exists. Loaded later, it must find one already: made
// here, with the first web page, so that OpenGL costs nothing before it.
//
// The window then composes its pages through OpenGL: where it was made for
// plain drawing, Qt destroys its native window and makes another when the
// page goes into it. The new one is made at the old one's place and size;
// a window whose place the window manager chose is held at that place, so
// that the manager does not place the new one elsewhere, and a still of it
// is held over it until the new one has drawn.
void ensureShareContext()
{
    if (qt_gl_global_share_context())
        return;
    MainWindow *window = MainWindow::current();
    if (window && window->isVisible() && !window->testAttribute(Qt::WA_Moved))
        window->move(window->pos());
    auto *context = new QOpenGLContext; // lives as long as the process
    if (!context->create())
        KZLOG_VERBOSE("no OpenGL here: web pages are drawn in software");
    else if (window && window->windowHandle() && window->windowHandle()->surfaceType() == QSurface::RasterSurface)
        WindowStill::holdOver(window);
    qt_gl_set_global_share_context(context);
}

// What a page asks of the user goes as the app's own questions do. Each
// answers once: by its button, or as cancelled when it goes unanswered.
template <typename Answer> std::shared_ptr<std::function<void(Answer)>> once(std::function<void(Answer)> done)
{
    auto slot = std::make_shared<std::function<void(Answer)>>(std::move(done));
    return std::make_shared<std::function<void(Answer)>>([slot](Answer answer) {
        if (const std::function<void(Answer)> call = std::exchange(*slot, {}))
            call(std::move(answer));
    });
}

// A question goes with the page that asked it (its view closed meanwhile).
void askWithAlert(QWidget *view, const QString &text, const QStringList &buttons, const std::function<void(int)> &done)
{
    auto *alert = new AlertView(QString(), text, buttons.first(), buttons.mid(1));
    const auto answer = once<int>(done);
    QObject::connect(alert, &AlertView::clickedButtonAtIndex, alert, [answer](int index) { (*answer)(index); });
    QObject::connect(alert, &QObject::destroyed, [answer] { (*answer)(-1); });
    QObject::connect(view, &QObject::destroyed, alert, &QObject::deleteLater);
    alert->show();
}

const KZPageHost kPageHost{
    [](QWidget *view, const QString &text, const std::function<void()> &done) {
        askWithAlert(view, text, {QStringLiteral("确定")}, [done](int) { done(); });
    },
    [](QWidget *view, const QString &text, const std::function<void(bool)> &done) {
        askWithAlert(view, text, {QStringLiteral("取消"), QStringLiteral("确定")},
                     [done](int index) { done(index == 1); });
    },
    [](QWidget *view, bool several, bool folder, const std::function<void(const QStringList &)> &done) {
        QFileDialog *dialog = KZFileDialog::make(
            view, folder ? QStringLiteral("选择文件夹") : QStringLiteral("选择文件"), UserEnvironment::home());
        dialog->setFileMode(folder    ? QFileDialog::Directory
                            : several ? QFileDialog::ExistingFiles
                                      : QFileDialog::ExistingFile);
        const auto answer = once<QStringList>(done);
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [answer](const QStringList &paths) {
            QStringList absolute;
            for (const QString &path : paths)
                absolute.append(QFileInfo(path).absoluteFilePath());
            (*answer)(absolute);
        });
        QObject::connect(dialog, &QDialog::rejected, dialog, [answer] { (*answer)({}); });
        QObject::connect(dialog, &QObject::destroyed, [answer] { (*answer)({}); });
        QObject::connect(view, &QObject::destroyed, dialog, &QDialog::reject);
        dialog->open();
    },
    [](const QString &line) { KZLOG_WARN("{}", line); },
};

KZWebView::BeforeEngineLoads s_beforeEngineLoads = nullptr;
std::function<void()> s_engineStartHook;
std::function<void(bool)> s_proxyProbeHook;

const KZWebEngineFunctions *loadEngine(const std::pair<QString, QString> &proxyCredential)
{
    ensureShareContext();
    const auto *table = static_cast<const KZWebEngineFunctions *>(
        KZModuleLoader::load(QStringLiteral("libkz_webengine.so"), QStringLiteral(KZ_WEBENGINE_MODULE),
                             KZ_WEBENGINE_ENTRY, KZWebEngineFunctions::kVersion, "web engine"));
    if (!table) {
        KZLOG_ERROR("{}", "web pages cannot be shown");
        return table;
    }
    KZWebOrigin::setStorageDropper([table](const QString &host) { table->dropWebAppStorage(host); });
    table->setShownFiles(&KZWebOrigin::shownFile);
    table->answerLocalProxy(proxyCredential.first, proxyCredential.second);
    table->setPageHost(kPageHost);
    table->setProxyProbeHook(s_proxyProbeHook);
    return table;
}

// NotAsked until the first view; Asked while the engine waits for leave to
// start; MayStart once it has it, until the window stands still.
enum class Engine { NotAsked, Asked, MayStart, Loaded, Missing };
Engine s_engine = Engine::NotAsked;
bool s_startQueued = false;
const KZWebEngineFunctions *s_functions = nullptr;
std::pair<QString, QString> s_proxyCredential;
// Whether pages that go through the network may load.
bool s_proxyInForce = false;
bool s_takingProxy = false;
// The views that have no engine view yet.
QList<QPointer<KZWebView>> s_waitingViews;

bool s_engineLoaded = false;

// Qt's web channel library, which comes with the engine's module.
const QString &webChannelLibrary()
{
    static const QString library = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            KZLOG_ERROR("the web channel library is missing");
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return library;
}

// A page's own first address that no proxy carries.
bool isLocal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String(KZWebOrigin::kScheme) ||
           scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || scheme == QLatin1String("about");
}

void queueEngineStart(void (*start)())
{
    if (s_startQueued)
        return;
    s_startQueued = true;
    QTimer::singleShot(0, QCoreApplication::instance(), start);
}

} // namespace

KZWebView::KZWebView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    s_waitingViews.append(this);
    switch (s_engine) {
    case Engine::Loaded:
    case Engine::Missing:
        if (mayAttach())
            attachEngine();
        return;
    case Engine::MayStart:
        queueEngineStart(&KZWebView::startEngineWhenStill);
        return;
    case Engine::Asked:
        return;
    case Engine::NotAsked:
        s_engine = Engine::Asked;
        // Often at once.
        if (s_beforeEngineLoads)
            s_beforeEngineLoads(&KZWebView::engineMayStart);
        else
            engineMayStart({}, true);
        return;
    }
}

void KZWebView::engineMayStart(const std::pair<QString, QString> &proxyCredential, bool proxyInForce)
{
    switch (s_engine) {
    case Engine::NotAsked:
        return;
    case Engine::Asked:
        s_proxyCredential = proxyCredential;
        s_proxyInForce = proxyInForce;
        s_engine = Engine::MayStart;
        queueEngineStart(&KZWebView::startEngineWhenStill);
        return;
    case Engine::MayStart:
        // No storage of the engine's exists yet to take it.
        s_proxyInForce = s_proxyInForce || proxyInForce;
        return;
    case Engine::Missing:
        s_proxyInForce = s_proxyInForce || proxyInForce;
        attachWaitingViews();
        return;
    case Engine::Loaded:
        if (!proxyInForce || s_proxyInForce || s_takingProxy)
            return;
        // The storages made meanwhile first: a page of theirs would
        // otherwise go once more by the proxy that fails.
        s_takingProxy = true;
        s_functions->takeApplicationProxy([] {
            s_takingProxy = false;
            s_proxyInForce = true;
            attachWaitingViews();
        });
        return;
    }
}

// The engine's start holds the window's thread for a while (its module, the
// OpenGL driver, Chromium's own start): the window shows what it has to
// show first, a page that slides in has stopped, and the input made
// meanwhile comes after, to what is shown.
void KZWebView::startEngineWhenStill()
{
    s_startQueued = false;
    if (s_engine != Engine::MayStart)
        return;
    s_waitingViews.removeAll(nullptr);
    if (s_waitingViews.isEmpty())
        return; // the next view starts it
    if (TapGuard::shared().anySliding()) {
        s_startQueued = true;
        QObject::connect(
            &TapGuard::shared(), &TapGuard::stoodStill, QCoreApplication::instance(),
            [] {
                s_startQueued = false;
                queueEngineStart(&KZWebView::startEngineWhenStill);
            },
            Qt::SingleShotConnection);
        return;
    }
    QList<QWidget *> windows;
    if (MainWindow *main = MainWindow::current())
        windows.append(main);
    for (const QPointer<KZWebView> &view : std::as_const(s_waitingViews)) {
        if (!windows.contains(view->window()))
            windows.append(view->window());
    }
    for (QWidget *window : std::as_const(windows)) {
        if (window->isVisible())
            window->repaint();
    }
    if (s_engineStartHook)
        s_engineStartHook();
    s_functions = loadEngine(s_proxyCredential);
    s_engine = s_functions ? Engine::Loaded : Engine::Missing;
    attachWaitingViews();
}

void KZWebView::attachWaitingViews()
{
    for (const QPointer<KZWebView> &view : QList<QPointer<KZWebView>>(s_waitingViews)) {
        if (view && view->mayAttach())
            view->attachEngine();
    }
    s_waitingViews.removeAll(nullptr);
}

bool KZWebView::mayAttach() const
{
    return !m_attached && (s_engine == Engine::Loaded || s_engine == Engine::Missing) &&
           (s_proxyInForce || m_needs == Needs::Nothing);
}

void KZWebView::attachEngine()
{
    m_attached = true;
    s_waitingViews.removeAll(this);
    update();
    if (s_functions) {
        s_engineLoaded = true;
        m_engine = s_functions->createView(this);
        layout()->addWidget(m_engine);
        setFocusProxy(m_engine);
        m_engine->installEventFilter(this);
        for (QWidget *child : m_engine->findChildren<QWidget *>())
            child->installEventFilter(this);
        // By name: the engine's classes are not linked into the app.
        connect(m_engine, SIGNAL(loadStarted()), this, SIGNAL(loadStarted()));
        connect(m_engine, SIGNAL(loadFinished(bool)), this, SIGNAL(loadFinished(bool)));
        // One line for each load that fails, with the engine's reason; none for
        // a load that succeeds or is given up for another. Queued: the engine
        // gives the reason only after it has said the load finished.
        connect(
            this, &KZWebView::loadFinished, this,
            [this](bool ok) {
                const QString failure = m_engine ? m_engine->property("kzLoadError").toString() : QString();
                if (!ok && !failure.isEmpty())
                    KZLOG_WARN("page did not load: {}", failure);
            },
            Qt::QueuedConnection);
        connect(m_engine, SIGNAL(titleChanged(QString)), this, SIGNAL(titleChanged(QString)));
        connect(m_engine, SIGNAL(urlChanged(QUrl)), this, SIGNAL(urlChanged(QUrl)));
        watchPlace();
    }
    // What was asked meanwhile, in its order.
    for (const std::function<void()> &call : std::exchange(m_waiting, {}))
        call();
}

bool KZWebView::waitForEngine(std::function<void()> call, Needs needs)
{
    if (m_attached)
        return false;
    if (m_needs == Needs::Unknown)
        m_needs = needs;
    m_waiting.push_back(std::move(call));
    // A local first page loads while other pages still wait.
    if (mayAttach())
        attachEngine();
    return true;
}

KZWebView::~KZWebView() = default;

void KZWebView::paintEvent(QPaintEvent *)
{
    if (m_attached)
        return;
    // Until the engine has started (or the pages' proxy listens): the page
    // says it is loading.
    QPainter painter(this);
    if (m_background.isValid())
        painter.fillRect(rect(), m_background);
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(153, 153, 153));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("正在加载..."));
}

void KZWebView::watchPlace()
{
    for (const QPointer<QWidget> &widget : std::as_const(m_place)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_place.clear();
    for (QWidget *widget = this; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_place.append(widget);
    }
}

void KZWebView::tellEnginePlace()
{
    if (!m_engine || !isVisible())
        return;
    // The engine places a page's popups (a <select>'s list) by where its
    // widget was when it was shown or resized, or its window moved; it is not
    // told when a widget it lies in moves, as a page does while it slides in.
    // A move of its own has it look again.
    for (QWidget *child : m_engine->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !child->isWindow()) {
            QMoveEvent move(child->pos(), child->pos());
            QCoreApplication::sendEvent(child, &move);
        }
    }
}

bool KZWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::ParentChange) {
        const bool inPlace = std::any_of(m_place.cbegin(), m_place.cend(),
                                         [watched](const QPointer<QWidget> &widget) { return widget == watched; });
        if (inPlace && event->type() == QEvent::Move)
            tellEnginePlace();
        else if (inPlace)
            watchPlace();
        if (inPlace)
            return false;
    }
    // The engine draws each page on a widget of its own.
    if (watched == m_engine && event->type() == QEvent::ChildAdded) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
        return false;
    }
    // Focus that comes by the window's tab chain (a page pushed over the
    // focused one, a widget hidden) would have the page focus its first or
    // last element, with its ring, scrolled into view. A page here opens as
    // shown, whatever brought the focus.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(watched, &plain);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool KZWebView::isEngineLoaded()
{
    return s_engineLoaded;
}

void KZWebView::setBeforeEngineLoads(BeforeEngineLoads hook)
{
    s_beforeEngineLoads = hook;
}

void KZWebView::setEngineStartHook(std::function<void()> hook)
{
    s_engineStartHook = std::move(hook);
}

void KZWebView::setProxyProbeHook(std::function<void(bool stillTheOldProxy)> hook)
{
    s_proxyProbeHook = std::move(hook);
    if (s_functions)
        s_functions->setProxyProbeHook(s_proxyProbeHook);
}

void KZWebView::load(const QUrl &url)
{
    if (waitForEngine([this, url] { load(url); }, isLocal(url) ? Needs::Nothing : Needs::Proxy))
        return;
    if (m_engine)
        s_functions->load(m_engine, url);
    else
        QMetaObject::invokeMethod(
            this, [this] { emit loadFinished(false); }, Qt::QueuedConnection);
}

void KZWebView::setHtml(const QString &html, const QUrl &baseUrl)
{
    if (waitForEngine([this, html, baseUrl] { setHtml(html, baseUrl); },
                      baseUrl.isEmpty() || isLocal(baseUrl) ? Needs::Nothing : Needs::Proxy))
        return;
    if (m_engine)
        s_functions->setHtml(m_engine, html, baseUrl);
    else
        QMetaObject::invokeMethod(
            this, [this] { emit loadFinished(false); }, Qt::QueuedConnection);
}

QUrl KZWebView::url() const
{
    return m_engine ? s_functions->url(m_engine) : QUrl();
}

QString KZWebView::title() const
{
    return m_engine ? s_functions->title(m_engine) : QString();
}

void KZWebView::runJavaScript(const QString &script, const std::function<void(const QVariant &)> &callback)
{
    if (waitForEngine([this, script, callback] { runJavaScript(script, callback); }))
        return;
    if (m_engine)
        s_functions->runJavaScript(m_engine, script, callback);
    else if (callback)
        callback(QVariant());
}

bool KZWebView::canGoBack() const
{
    return m_engine && s_functions->canGoBack(m_engine);
}

bool KZWebView::back()
{
    return m_engine && s_functions->back(m_engine);
}

void KZWebView::forward()
{
    if (waitForEngine([this] { forward(); }))
        return;
    if (m_engine)
        s_functions->forward(m_engine);
}

void KZWebView::reload()
{
    if (waitForEngine([this] { reload(); }))
        return;
    if (m_engine)
        s_functions->reload(m_engine);
}

void KZWebView::setPageBackground(const QColor &colour)
{
    m_background = colour;
    if (!m_attached)
        update();
    if (waitForEngine([this, colour] { setPageBackground(colour); }))
        return;
    if (m_engine)
        s_functions->setPageBackground(m_engine, colour);
}

QColor KZWebView::pageBackground() const
{
    return m_engine ? s_functions->pageBackground(m_engine) : m_background;
}

void KZWebView::acceptPinnedCertificates()
{
    if (waitForEngine([this] { acceptPinnedCertificates(); }))
        return;
    if (m_engine)
        s_functions->acceptPinnedCertificates(m_engine, AppConfig::shared().pinnedCertificatesPath());
}

void KZWebView::refuseNewWindows()
{
    if (waitForEngine([this] { refuseNewWindows(); }))
        return;
    if (m_engine)
        s_functions->refuseNewWindows(m_engine);
}

void KZWebView::attachChannel(QObject *object, const QString &name, const QString &connectorScript)
{
    if (waitForEngine([this, object = QPointer<QObject>(object), name, connectorScript] {
            if (object)
                attachChannel(object, name, connectorScript);
        }))
        return;
    if (m_engine)
        s_functions->attachChannel(m_engine, object, name, webChannelLibrary() + connectorScript);
}

void KZWebView::useWebApp(const QString &host, const QString &folder)
{
    if (waitForEngine([this, host, folder] { useWebApp(host, folder); }, Needs::Nothing))
        return;
    if (m_engine)
        s_functions->useWebApp(m_engine, host, folder);
}

#include "KZWebView.h"

#include "AppConfig.h"
#include "KZModuleLoader.h"
#include "KZWebEngineFunctions.h"
#include "KZWebOrigin.h"
#include "Logging.h"
#include "MainWindow.h"
#include "WindowStill.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QMoveEvent>
#include <QOpenGLContext>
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

KZWebView::BeforeEngineLoads s_beforeEngineLoads = nullptr;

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
    return table;
}

enum class Engine { NotAsked, Waiting, Loaded, Missing };
Engine s_engine = Engine::NotAsked;
const KZWebEngineFunctions *s_functions = nullptr;
// The views made while the engine waits to start.
QList<QPointer<KZWebView>> s_waitingViews;

bool s_engineLoaded = false;

} // namespace

KZWebView::KZWebView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (s_engine) {
    case Engine::Loaded:
    case Engine::Missing:
        attachEngine();
        return;
    case Engine::Waiting:
        s_waitingViews.append(this);
        return;
    case Engine::NotAsked:
        s_engine = Engine::Waiting;
        s_waitingViews.append(this);
        // Often at once (then this view has its engine when made).
        if (s_beforeEngineLoads)
            s_beforeEngineLoads(&KZWebView::engineMayStart);
        else
            engineMayStart({});
        return;
    }
}

void KZWebView::engineMayStart(const std::pair<QString, QString> &proxyCredential)
{
    if (s_engine != Engine::Waiting)
        return;
    s_functions = loadEngine(proxyCredential);
    s_engine = s_functions ? Engine::Loaded : Engine::Missing;
    for (const QPointer<KZWebView> &view : std::exchange(s_waitingViews, {})) {
        if (view)
            view->attachEngine();
    }
}

void KZWebView::attachEngine()
{
    m_attached = true;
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

bool KZWebView::waitForEngine(std::function<void()> call)
{
    if (m_attached)
        return false;
    m_waiting.push_back(std::move(call));
    return true;
}

KZWebView::~KZWebView() = default;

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

void KZWebView::load(const QUrl &url)
{
    if (waitForEngine([this, url] { load(url); }))
        return;
    if (m_engine)
        s_functions->load(m_engine, url);
    else
        QMetaObject::invokeMethod(
            this, [this] { emit loadFinished(false); }, Qt::QueuedConnection);
}

void KZWebView::setHtml(const QString &html, const QUrl &baseUrl)
{
    if (waitForEngine([this, html, baseUrl] { setHtml(html, baseUrl); }))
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
    if (waitForEngine([this, colour] { setPageBackground(colour); }))
        return;
    if (m_engine)
        s_functions->setPageBackground(m_engine, colour);
}

QColor KZWebView::pageBackground() const
{
    return m_engine ? s_functions->pageBackground(m_engine) : QColor();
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
        s_functions->attachChannel(m_engine, object, name, connectorScript);
}

void KZWebView::useWebApp(const QString &host, const QString &folder)
{
    if (waitForEngine([this, host, folder] { useWebApp(host, folder); }))
        return;
    if (m_engine)
        s_functions->useWebApp(m_engine, host, folder);
}

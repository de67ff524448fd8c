/*
 * Wraps one KZWebView that always fills this widget. load() remembers the URL asked for and hands
 * it on, the getters ask the view, and the view's loadFinished is passed straight out as this
 * widget's own signal.
 */
#include "KZSupportWebView.h"

#include "KZWebView.h"

KZSupportWebView::KZSupportWebView(QWidget *parent) : QWidget(parent)
{
    m_view = new KZWebView(this);
    m_view->setObjectName(QStringLiteral("supportWebEngineView"));
    m_view->acceptPinnedCertificates();
    connect(m_view, &KZWebView::loadFinished, this, &KZSupportWebView::loadFinished);
}

KZSupportWebView::~KZSupportWebView()
{
    // The page's signals must not reach a half-destroyed view.
    m_view->disconnect(this);
}

void KZSupportWebView::load(const QUrl &url)
{
    // Kept apart, so requestedUrl() answers with what was asked for while url() asks the view.
    m_requested = url;
    m_view->load(url);
}

QUrl KZSupportWebView::url() const
{
    return m_view->url();
}

QString KZSupportWebView::title() const
{
    return m_view->title();
}

void KZSupportWebView::setBackgroundColor(const QColor &colour)
{
    m_view->setPageBackground(colour);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    // The widget paints its own Window colour, so the area around the page shows the same colour.
    setAutoFillBackground(true);
}

QColor KZSupportWebView::backgroundColor() const
{
    return m_view->pageBackground();
}

void KZSupportWebView::runJavaScript(const QString &script, std::function<void(const QVariant &)> done)
{
    m_view->runJavaScript(script, [done](const QVariant &result) {
        if (done)
            done(result);
    });
}

void KZSupportWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the page covering the whole widget at every size.
    m_view->setGeometry(rect());
}

#include "KZSupportWebView.h"

#include "PinnedCertificate.h"

#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

KZSupportWebView::KZSupportWebView(QWidget *parent) : QWidget(parent)
{
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("supportWebEngineView"));
    connect(m_view->page(), &QWebEnginePage::certificateError, m_view, &PinnedCertificate::acceptPinnedCertificate);
    connect(m_view, &QWebEngineView::loadFinished, this, &KZSupportWebView::loadFinished);
}

KZSupportWebView::~KZSupportWebView()
{
    // The page's signals must not reach a half-destroyed view.
    m_view->disconnect(this);
}

void KZSupportWebView::load(const QUrl &url)
{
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
    m_view->page()->setBackgroundColor(colour);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
}

QColor KZSupportWebView::backgroundColor() const
{
    return m_view->page()->backgroundColor();
}

void KZSupportWebView::runJavaScript(const QString &script, std::function<void(const QVariant &)> done)
{
    m_view->page()->runJavaScript(script, [done](const QVariant &result) {
        if (done)
            done(result);
    });
}

void KZSupportWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}

/*
 * Shows the help page: a white page filled by a web view that loads the help address built from
 * the configured host.
 */
#include "KZHelpViewController.h"

#include "AppConfig.h"
#include "KZSupportWebView.h"
#include "MainWindow.h"

KZHelpViewController::KZHelpViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("helpPage"));
}

QUrl KZHelpViewController::helpUrl()
{
    const QString host = AppConfig::shared().value(QLatin1String(AppConfig::kHelpHost));
    QUrl url(QStringLiteral("https://%1/html/qchhelp.html").arg(host));
    if (url.port() == -1)
        url.setPort(10001);
    return url;
}

void KZHelpViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_helpWebView = new KZSupportWebView(this);
    m_helpWebView->setObjectName(QStringLiteral("helpWebView"));
    m_helpWebView->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight - 20 - 44);
    m_helpWebView->load(helpUrl());
    m_helpWebView->show();
}

/*
 * Shows the user agreement: the web view is built in viewDidLoad, pointed at licenseUrl() and
 * resized along with the page.
 */
#include "PrivacyViewController.h"

#include "AppConfig.h"
#include "KZSettingPages.h"
#include "KZSupportWebView.h"

#include <QLabel>

PrivacyViewController::PrivacyViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("privacyPage"));
}

PrivacyViewController::~PrivacyViewController()
{
    // The pointer is null if viewDidLoad never ran, and delete on null does nothing.
    delete m_priInfoView;
}

QUrl PrivacyViewController::licenseUrl()
{
    const QString host = AppConfig::shared().value(QLatin1String(AppConfig::kWebHost));
    return QUrl(QStringLiteral("https://%1/html/license.html").arg(host));
}

void PrivacyViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("晴川汇用户协议"));
    KZSettingPages::addBackButton(this);
    m_priInfoView = new KZSupportWebView(this);
    m_priInfoView->setObjectName(QStringLiteral("priInfoView"));
    m_priInfoView->setGeometry(rect());
    // A green-tinted background for the NetGreen theme, and white otherwise.
    m_priInfoView->setBackgroundColor(KZSettingPages::isNetGreen() ? QColor(232, 246, 247) : QColor(Qt::white));
    m_priInfoView->load(licenseUrl());
    m_priInfoView->show();
}

void PrivacyViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    // A resize can arrive before viewDidLoad has made the view, hence the check.
    if (m_priInfoView)
        m_priInfoView->setGeometry(rect());
}

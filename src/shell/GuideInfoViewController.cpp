/*
 * Shows the feature-introduction page: a web view that loads a bundle HTML file, fills the page
 * and shows the theme's page background behind its content. viewDidLoad creates the view, loads
 * the file and then colours it; resizeEvent keeps it at the page's size. The back button pops the
 * page off the navigation stack.
 */
#include "GuideInfoViewController.h"

#include "AppPaths.h"
#include "KZBarButtons.h"
#include "NavigationController.h"
#include "ThemeManager.h"

#include "KZWebView.h"
#include <QUrl>

GuideInfoViewController::GuideInfoViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("guideInfoPage"));
}

GuideInfoViewController::~GuideInfoViewController()
{
    // The QPointer is null if the web view has already been destroyed. Disconnecting first stops
    // its signals from reaching this page while it is torn down.
    if (m_infoWebView) {
        m_infoWebView->disconnect(this);
        delete m_infoWebView;
    }
}

KZWebView *GuideInfoViewController::infoWebView() const
{
    return m_infoWebView;
}

void GuideInfoViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("功能介绍"));
    // The back-button callback may outlive the page; the guard makes it do nothing once the page
    // is gone.
    QPointer<GuideInfoViewController> self(this);
    KZBarButtons::drawBackBarBtnItem(this, [self] {
        if (self)
            self->backAction();
    });

    // Every system this runs on takes the whole of the page's bounds.
    auto *view = new KZWebView(this);
    view->setObjectName(QStringLiteral("infoWebView"));
    view->setGeometry(rect());
    m_infoWebView = view;
    // The file is found through AppPaths::bundleFile from kPagePath.
    view->load(QUrl::fromLocalFile(AppPaths::bundleFile(QLatin1String(kPagePath))));
    view->show();
    // Must come after m_infoWebView is set, because setUIColor returns early without a web view.
    setUIColor();
}

void GuideInfoViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    if (m_infoWebView)
        m_infoWebView->setGeometry(rect());
}

void GuideInfoViewController::backAction()
{
    // Without a navigation controller the back action does nothing.
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void GuideInfoViewController::setUIColor()
{
    if (!m_infoWebView)
        return;
    // The view is not opaque: the page shows over this colour.
    const QColor background = ThemeManager::colours(ThemeManager::sharedInstance().theme()).pageBackground;
    m_infoWebView->setPageBackground(background);
    // The Window colour is set as well, so any area the page has not painted shows the same
    // colour.
    QPalette palette = m_infoWebView->palette();
    palette.setColor(QPalette::Window, background);
    m_infoWebView->setPalette(palette);
}

#pragma once

#include "HybridContainerPage.h"
#include "KZAppModel.h"
#include "KZMoreView.h"

#include <QPointer>

#include <functional>
#include <optional>

#include <QAbstractButton>
class ViewController;

// The page one open web app runs on: the container with the app's title,
// a back button that lets the app go back first, the more pop-up, and the
// notifications that reach the open app. While it is on screen a web app
// counts as open (GlobalData::isStartApp).
class KZAppWebViewController : public HybridContainerPage, public KZMoreViewDelegate {
    Q_OBJECT
public:
    static constexpr const char *kMsgCenterAppId = "MsgCenter";

    explicit KZAppWebViewController(QWidget *parent = nullptr);
    ~KZAppWebViewController() override;

    // The login page pushed when a web app asks for a login; set by the
    // shell, which knows the accounts pages.
    using PageFactory = std::function<ViewController *()>;
    static void setLoginPageFactory(PageFactory factory);

    std::optional<KZAppModel> appModel() const { return m_appModel; }
    QAbstractButton *rightNavBtn() const { return m_rightNavBtn; }
    QAbstractButton *backNavBtn() const { return m_backNavBtn; }
    // The pop-up now open, if any.
    KZMoreView *moreView() const { return m_moreView; }

    void backBtnAction();
    void rightNavBtnClip();
    void back();
    void refreshData();
    void refreshHtml();
    void appOffline(const QString &appId);
    void goLoginView();
    void setUIColor(const QString &themeKey);

    // KZMoreViewDelegate
    void quit() override;
    void goback() override;
    // The web view has a page to go back to.
    bool canGoBack() const;
    void goforward() override;
    void refresh() override;
    void enterBindView() override;

    // The title the page shows for the open app id.
    QString titleForOpenApp();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showView();
    void observeNotifications();
    // Back within the app, as its back button goes: through the page's own
    // handler while it asks for one, else the engine's history. False when
    // there is nowhere to go.
    bool goBackInPage();

    std::optional<KZAppModel> m_appModel;
    QPointer<QAbstractButton> m_rightNavBtn;
    QPointer<QAbstractButton> m_backNavBtn;
    QPointer<KZMoreView> m_moreView;
};

#pragma once

#include "KZBaseViewController.h"
#include "KZHttpRequest.h"
#include "KZThirdLoginView.h"
#include "RandomKeyBoardView.h"
#include "SinaWeibo.h"
#include "TencentOAuth.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

class KZCustomTextField;

class QLineEdit;
class QLabel;

// A button drawn on a stretched background image, its title centred on it:
// the login page's buttons and the captcha picture.
class KZImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KZImageButton(QWidget *parent = nullptr);

    void setBackgroundImage(const QPixmap &normal, const QPixmap &highlighted = {});
    QPixmap backgroundImage() const { return m_normal; }
    void setTitleColour(const QColor &colour);
    void setBorder(qreal width, const QColor &colour);
    void setCornerRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_normal;
    QPixmap m_highlighted;
    QColor m_title = Qt::white;
    qreal m_borderWidth = 0;
    QColor m_borderColour;
    qreal m_radius = 0;
};

// The login with a phone number, a password and a picture captcha. A success
// hands the session over to KZSessionStart and returns to the portal tab; a
// failure says why, switches the automatic login off and fetches a new
// captcha. Each push makes a new page. It also logs in through WeChat, QQ
// or Sina Weibo (the provider row, shown when the configuration asks for it).
// Main thread.
class KZLoginViewController : public KZBaseViewController,
                              public TencentSessionDelegate,
                              public SinaWeiboDelegate,
                              public SinaWeiboRequestDelegate {
    Q_OBJECT
public:
    // Longest texts of the fields (UTF-16 units).
    static constexpr int kFieldLimit = 20;
    static constexpr int kCaptchaLimit = 10;
    // The usage event of a phone login and the alert of a failed login, for
    // both of the page's source files.
    static constexpr const char *kLoginCountEvent = "phone_login_count";
    static constexpr const char *kLoginFailed = "登录失败";

    explicit KZLoginViewController(QWidget *parent = nullptr);
    ~KZLoginViewController() override;

    void initUI();
    // Back bar button: pops this page.
    void back();
    // "登录".
    void loginBtnClip();
    // The phone-number login after the input checks: the network, the
    // captcha id, then the request.
    void loginCondition();
    void loginRequest(const QJsonObject &parameters);
    // Fetches a captcha picture.
    void getVerifyRequest();
    void verifyBtnClip();
    // A new captcha when the network is up; else the no-network notice.
    void refreshPicValidateCode();
    void recoverVerify();
    void resignPwdFieldResponder();
    void resignResponder();
    void showAlertView(const QString &text);
    // Push the phone-number step of the password reset and of the registration.
    void forgetBtnClip();
    void registerBtnClip();
    // Whether an edit that gives `changed` may stand; a text over the field's
    // limit is cut to it and the edit refused.
    bool shouldChangeCharacters(QLineEdit *field, const QString &changed);
    // The theme colours of the page (not applied after construction).
    void setUIColorForTheme(const QString &themeKey);

    QWidget *bgView() const { return m_bgView; }
    KZCustomTextField *userNameField() const { return m_userNameField; }
    KZCustomTextField *pwdField() const { return m_pwdField; }
    KZCustomTextField *verifyField() const { return m_verifyField; }
    KZImageButton *verifyBtn() const { return m_verifyBtn; }
    QLabel *verifyMatchImg() const { return m_verifyMatchImg; }
    QAbstractButton *forgetBtn() const { return m_forgetBtn; }
    KZImageButton *loginBtn() const { return m_loginBtn; }
    QAbstractButton *registerBtn() const { return m_registerBtn; }

    // ---- provider logins ----
    // The row of the three providers under the form.
    void thirdLogin();
    Q_INVOKABLE void weixinLogin();
    Q_INVOKABLE void QQLogin();
    Q_INVOKABLE void sinaLogin();
    // Observer of "weixinDidAuth".
    void weiXinDidAuth(const QString &openId);
    void tencentDidLogin() override;
    void tencentDidNotLogin(bool cancelled) override;
    void tencentDidNotNetWork() override;
    void getUserInfoResponse(const QVariantMap &response) override;
    void sinaweiboDidLogIn(SinaWeibo *sinaweibo) override;
    void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) override;
    void request(SinaWeiboRequest *request, const QVariantMap &didFinishLoadingWithResult) override;
    void request(SinaWeiboRequest *request, const QString &didFailWithError) override;
    // The provider login: login type "4" WeChat, "5" QQ, "6" Sina Weibo.
    void loginCondition(const QString &loginType, const QString &openId);
    void thirdLoginRequest(const QJsonObject &parameters, const QString &loginType);
    // The avatar and the provider's notification, 0.2 s after a success.
    void thirdLoginSuccess();
    // Loads the avatar, stores it and the nick name, then posts "qqDidLogin"
    // ("5") or "sinaweiDidLogin" ("6"). Runs on even when the page is gone.
    static void getHeadIcon(const QString &headUrl, const QString &userName, const QString &loginType);

    KZThirdLoginView *activityView() const { return m_activityView; }
    TencentOAuth *tencentOAuth() const { return m_tencentOAuth; }
    SinaWeibo *sinaWeiboClient() const { return m_sinaWeibo; }
    RandomKeyBoardView *pwdKeyBoard() const { return m_pwdKeyBoard; }
    QString guId() const { return m_guId; }
    bool isLoginUnderWay() const { return m_loginUnderWay; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The common end of a refused login: with the remote lock up (1000004)
    // there is nothing more to say (empty); otherwise the automatic login goes
    // off and the failure's details come back for the page (if still there)
    // to show.
    static std::optional<QVariantMap> refusedLogin(KZLoginViewController *page, const KZCompletionInfo &info);
    KZCustomTextField *makeRow(int top, bool mainWidth, const QString &placeholder, const QString &name);
    void loginFailed(const QVariantMap &failure);
    void openPhoneStep(bool forgotten);
    void loginDone();

    QWidget *m_bgView = nullptr;
    KZCustomTextField *m_userNameField = nullptr;
    KZCustomTextField *m_pwdField = nullptr;
    KZCustomTextField *m_verifyField = nullptr;
    KZImageButton *m_verifyBtn = nullptr;
    QLabel *m_verifyMatchImg = nullptr;
    QAbstractButton *m_forgetBtn = nullptr;
    KZImageButton *m_loginBtn = nullptr;
    QAbstractButton *m_registerBtn = nullptr;
    QPointer<RandomKeyBoardView> m_pwdKeyBoard;
    QString m_guId;
    bool m_loginUnderWay = false;

    void thirdLoginFailed(const QVariantMap &failure);
    QPointer<KZThirdLoginView> m_activityView;
    QPointer<TencentOAuth> m_tencentOAuth;
    QVariantMap m_response;
    QPointer<SinaWeibo> m_sinaWeibo;
    QString m_weiBoUserid;
    QVariantMap m_weiBoResult;
};

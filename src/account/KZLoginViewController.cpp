/*
 * Implements the phone-number login page and the image button it draws with. initUI lays out three
 * field rows (phone, password with a random on-screen keyboard, captcha) and the login, forget and
 * register buttons, then fetches a captcha whose GUID is kept in m_guId. loginBtnClip checks the
 * three fields; loginCondition checks the network and the GUID and builds the parameters;
 * loginRequest sends them, one login at a time. Success goes to KZSessionStart and loginDone,
 * failure to refusedLogin and loginFailed. The callbacks hold the page through a QPointer, so they
 * still run correctly if the page is destroyed first.
 */
#include "KZLoginViewController.h"

#include "AccountNotifications.h"
#include "AlertView.h"
#include "Analytics.h"
#include "AppConfig.h"
#include "AutoLoginStore.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAccountUi.h"
#include "KZAvatarStore.h"
#include "KZCustomTextField.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "KZRecivePhoneViewController.h"
#include "KZSessionStart.h"
#include "KZThreeDESCrypt.h"
#include "KitFont.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "RandomKeyBoardView.h"
#include "StringUtility.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using namespace KZAccountUi;

namespace {

// Texts of the page.
const QString kLoginTitle = QStringLiteral("登录晴川汇");
const QString kPhonePlaceholder = QStringLiteral("请填写手机号");
const QString kPasswordPlaceholder = QStringLiteral("密码");
const QString kCaptchaPlaceholder = QStringLiteral("请输入验证码");
const QString kForget = QStringLiteral("忘记密码");
const QString kLogin = QStringLiteral("登录");
const QString kRegister = QStringLiteral("注册账号");
const QString kNoUserName = QStringLiteral("用户名不能为空");
const QString kNoUserPassword = QStringLiteral("用户密码不能为空");
const QString kNoCaptcha = QStringLiteral("验证码不能为空");
const QString kCaptchaFailed = QStringLiteral("获取验证码失败");
const QString kLoginOk = QStringLiteral("确定");

// The captcha endpoint; its answer carries a GUID and an image under "io".
const QString kCaptchaPath = QStringLiteral("user/getCheckImage2.do");
const QString kLoginPath = QStringLiteral("extuser/userLoginV2.do");

using KZAvatarStore::kLastUserId;

// The reference screen, in points.
constexpr int kScreenWidth = MainWindow::kWidth;
// Layout works in these reference points; offsets such as H * 55 / 667 scale with the reference
// height.
constexpr int kScreenHeight = MainWindow::kHeight;

// The tab interface of the main window: its root, or the top page of its
// root navigation stack.
TabBarController *mainTabBarController()
{
    MainWindow *window = MainWindow::current();
    ViewController *root = window ? window->rootViewController() : nullptr;
    if (auto *tabs = qobject_cast<TabBarController *>(root))
        return tabs;
    if (auto *stack = qobject_cast<NavigationController *>(root); stack && !stack->viewControllers().isEmpty())
        return qobject_cast<TabBarController *>(stack->viewControllers().first());
    return nullptr;
}

// A flat text button ("忘记密码", "注册账号").
QPushButton *textButton(const QString &title, int pixelSize, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(helvetica(pixelSize));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    // The pressed state greys the title; setUIColorForTheme later replaces this whole sheet on the
    // forget button.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: rgb(51,51,51); }"
                                         "QPushButton:pressed { color: rgb(153,153,153); }"));
    return button;
}

// The thin grey line left of the buttons that share a field's row.
void addDivider(QWidget *button)
{
    // Its position is read from the button, so the button must already have its geometry when this
    // is called.
    auto *divider = new QWidget(button->parentWidget());
    divider->setObjectName(QStringLiteral("divider"));
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, QColor(153, 153, 153));
    divider->setPalette(palette);
    // Laid beside the button in the row, since a child could not stand left of it.
    divider->setGeometry(button->x() - 10, button->y(), 1, 30);
}

} // namespace

// ---- KZImageButton ----

KZImageButton::KZImageButton(QWidget *parent) : QAbstractButton(parent)
{
    // NoFocus keeps a click on the button from taking focus away from a text field.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void KZImageButton::setBackgroundImage(const QPixmap &normal, const QPixmap &highlighted)
{
    m_normal = normal;
    m_highlighted = highlighted;
    // An empty highlighted pixmap makes the pressed state fall back to the normal image in
    // paintEvent.
    update();
}

void KZImageButton::setTitleColour(const QColor &colour)
{
    m_title = colour;
    update();
}

void KZImageButton::setBorder(qreal width, const QColor &colour)
{
    m_borderWidth = width;
    m_borderColour = colour;
    update();
}

void KZImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    // A radius of zero or less draws square corners with no clip.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, m_radius, m_radius);
        painter.setClipPath(clip);
    }
    // The highlighted image shows only while the button is held down, and only if one was given.
    const QPixmap &image = (isDown() && !m_highlighted.isNull()) ? m_highlighted : m_normal;
    if (!image.isNull())
        painter.drawPixmap(bounds, image, QRectF(QPointF(0, 0), image.size()));
    if (!text().isEmpty()) {
        painter.setPen(m_title);
        painter.setFont(font());
        painter.drawText(bounds, Qt::AlignCenter, text());
    }
    if (m_borderWidth > 0) {
        // Clipping is turned off so the rounded clip cannot cut the border; the rect is inset by
        // half the pen width so the stroke lies fully inside, e.g. a width of 1.5 gives an inset
        // of 0.75.
        painter.setClipping(false);
        painter.setPen(QPen(m_borderColour, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal half = m_borderWidth / 2;
        painter.drawRect(bounds.adjusted(half, half, -half, -half));
    }
}

// ---- KZLoginViewController ----

KZLoginViewController::KZLoginViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("loginPage"));
    // The notice's thirdopenid value goes to weiXinDidAuth, which ignores an empty one.
    NotificationCenter::defaultCenter().addObserver(
        this, QLatin1String(AccountNotifications::kWeixinDidAuth),
        [this](const Notification &n) { weiXinDidAuth(n.userInfo.value(QStringLiteral("thirdopenid")).toString()); });
}

KZLoginViewController::~KZLoginViewController()
{
    // The keyboard lies on the window while it is up.
    delete m_pwdKeyBoard.data();
}

void KZLoginViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    initUI();
}

void KZLoginViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // The bar is made visible on every appearance, whatever state the previous page left it in.
    if (NavigationController *stack = navigationController())
        stack->setNavigationBarHidden(false);
}

KZCustomTextField *KZLoginViewController::makeRow(int top, bool mainWidth, const QString &placeholder,
                                                  const QString &name)
{
    auto *row = new QWidget(m_bgView);
    row->setObjectName(name + QStringLiteral("Row"));
    // Each row is 50 high at x = 29; rows sit 64 apart from y0, which leaves 14 points between
    // them.
    row->setGeometry(29, top, kScreenWidth - 32, 50);
    auto *mark = new QLabel(row);
    mark->setGeometry(12, 13, 16, 16);
    // The field starts at the row's left edge and is created after the mark, so it lies above the
    // mark.
    auto *field = new KZCustomTextField(QRect(0, 0, kScreenWidth - 58, 50), row);
    field->setObjectName(name);
    field->setIsMainWidth(mainWidth);
    field->setPlaceholderText(placeholder);
    // textEdited fires only on user edits, so the truncating setText in shouldChangeCharacters
    // does not re-enter this handler.
    connect(field, &QLineEdit::textEdited, this,
            [this, field](const QString &changed) { shouldChangeCharacters(field, changed); });
    connect(field, &QLineEdit::returnPressed, this, &KZLoginViewController::resignResponder);
    return field;
}

void KZLoginViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(kLoginTitle);
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    // Falls back to a themed image when "back" is missing.
    if (backImage.isNull())
        backImage = themed(QStringLiteral("nav_back"));
    auto *backItem = new BarButtonItem(backImage, navigationItem());
    connect(backItem, &BarButtonItem::triggered, this, &KZLoginViewController::back);
    navigationItem()->setLeftBarButtonItem(backItem);

    const int W = kScreenWidth;
    const int H = kScreenHeight;
    m_bgView = new QWidget(this);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    // The reference screen is the 640 x 1136 pixel one.
    m_bgView->setGeometry(0, 0, W, H - kStatusBarHeight - 44 - 23);

    // Scales 55 points to the screen height: with H = 667 this gives 55, and with H = 568 integer
    // division gives 46.
    const int y0 = H * 55 / 667;
    m_userNameField = makeRow(y0, true, kPhonePlaceholder, QStringLiteral("userNameField"));
    m_userNameField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoAutoUppercase);

    m_pwdField = makeRow(y0 + 64, false, kPasswordPlaceholder, QStringLiteral("pwdField"));
    m_pwdField->setEchoMode(QLineEdit::Password);
    m_pwdField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                    Qt::ImhNoPredictiveText);
    m_pwdKeyBoard = new RandomKeyBoardView(this);
    m_pwdKeyBoard->hide();
    m_pwdKeyBoard->setTextInput(m_pwdField);
    // Keyboard edits pass the same length check as typing: the proposed range is applied to a
    // copy, e.g. "abc" with location 1, length 1 and "x" becomes "axc"; a location outside the
    // text is refused.
    m_pwdKeyBoard->setShouldChangeCharacters([this](QLineEdit *field, int location, int length, const QString &text) {
        QString changed = field->text();
        if (location < 0 || location > changed.size())
            return false;
        return shouldChangeCharacters(field, changed.replace(location, length, text));
    });
    // Return ends editing on all three fields and reports the key as handled.
    m_pwdKeyBoard->setShouldReturn([this](QLineEdit *) {
        resignResponder();
        return true;
    });

    QWidget *passwordRow = m_pwdField->parentWidget();
    auto *forget = textButton(kForget, 14, passwordRow);
    forget->setObjectName(QStringLiteral("forgetBtn"));
    // The forget button sits at W - 138 in the password row, one point higher than the captcha
    // button's top of H * 8 / 667.
    forget->setGeometry(W - 138, H * 8 / 667 - 1, 70, 30);
    connect(forget, &QPushButton::clicked, this, &KZLoginViewController::forgetBtnClip);
    addDivider(forget);
    m_forgetBtn = forget;

    m_verifyField = makeRow(y0 + 128, false, kCaptchaPlaceholder, QStringLiteral("verifyField"));
    m_verifyField->setInputMethodHints(Qt::ImhDigitsOnly);
    QWidget *captchaRow = m_verifyField->parentWidget();
    m_verifyMatchImg = new QLabel(captchaRow);
    m_verifyMatchImg->setObjectName(QStringLiteral("verifyMatchImg"));
    // Hidden at first; recoverVerify hides it again whenever a new captcha is requested.
    m_verifyMatchImg->setGeometry(160, 14, 16, 16);
    m_verifyMatchImg->hide();
    m_verifyBtn = new KZImageButton(captchaRow);
    m_verifyBtn->setObjectName(QStringLiteral("verifyBtn"));
    m_verifyBtn->setGeometry(W - 138, H * 8 / 667, 70, 30);
    m_verifyBtn->setBorder(1.5, Qt::white);
    m_verifyBtn->setFont(helvetica(16));
    // Replaced by verify_btn_default below, and then by the captcha picture once it loads.
    m_verifyBtn->setBackgroundImage(themed(QStringLiteral("setting_large_default")));
    connect(m_verifyBtn, &QAbstractButton::clicked, this, &KZLoginViewController::verifyBtnClip);
    addDivider(m_verifyBtn);

    const int rowsBottom = captchaRow->geometry().bottom() + 1;
    m_loginBtn = new KZImageButton(m_bgView);
    m_loginBtn->setObjectName(QStringLiteral("loginBtn"));
    // Placed 30 points under the captcha row, inset 29 on each side (W - 58 wide).
    m_loginBtn->setGeometry(29, rowsBottom + 30, W - 58, 43);
    m_loginBtn->setText(kLogin);
    m_loginBtn->setFont(helvetica(16));
    m_loginBtn->setCornerRadius(5);
    m_loginBtn->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                   themed(QStringLiteral("setting_large_focus")));
    connect(m_loginBtn, &QAbstractButton::clicked, this, &KZLoginViewController::loginBtnClip);

    auto *registerButton = textButton(kRegister, 12, m_bgView);
    registerButton->setObjectName(QStringLiteral("registerBtn"));
    // Centred horizontally at (W - 100) / 2, 15 points below the login button.
    registerButton->setGeometry((W - 100) / 2, m_loginBtn->geometry().bottom() + 1 + 15, 100, 25);
    connect(registerButton, &QPushButton::clicked, this, &KZLoginViewController::registerBtnClip);
    m_registerBtn = registerButton;

    for (KZCustomTextField *field : {m_userNameField, m_pwdField, m_verifyField})
        setTextColour(field, QColor(51, 51, 51));

    const QString lastUserId = UserDefaults::standardUserDefaults().stringForKey(kLastUserId);
    // The last user id is stored encrypted; a failed decrypt leaves the field empty.
    if (!lastUserId.isEmpty())
        m_userNameField->setText(KZThreeDESCrypt::decrypt(lastUserId).value_or(QString()));

    m_verifyBtn->setBackgroundImage(themed(QStringLiteral("verify_btn_default")));
    m_verifyBtn->setText(QString());
    m_tencentOAuth = new TencentOAuth(AppConfig::shared().value(QLatin1String(AppConfig::kQQAppId)), this, this);
    // Provider buttons appear only when the config value is exactly "1".
    if (AppConfig::shared().value(QLatin1String(AppConfig::kShowProviderLogin)) == QLatin1String("1"))
        thirdLogin();
    // A captcha is fetched each time the page is built, so m_guId is set unless that fetch fails.
    getVerifyRequest();
}

void KZLoginViewController::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

bool KZLoginViewController::shouldChangeCharacters(QLineEdit *field, const QString &changed)
{
    // The captcha field uses kCaptchaLimit and the others kFieldLimit; a longer text is cut to the
    // limit and false is returned.
    const int limit = field == m_verifyField ? kCaptchaLimit : kFieldLimit;
    if (changed.size() <= limit)
        return true;
    field->setText(changed.left(limit));
    return false;
}

void KZLoginViewController::mousePressEvent(QMouseEvent *event)
{
    // A touch on the page ends editing.
    resignResponder();
    KZBaseViewController::mousePressEvent(event);
}

void KZLoginViewController::resignResponder()
{
    for (KZCustomTextField *field : {m_userNameField, m_pwdField, m_verifyField}) {
        if (field)
            field->clearFocus();
    }
}

void KZLoginViewController::resignPwdFieldResponder()
{
    // Used after a failed login: the password is emptied and focus is given back to it for the
    // next try.
    m_pwdField->setText(QString());
    m_pwdField->setFocus(Qt::OtherFocusReason);
}

void KZLoginViewController::recoverVerify()
{
    m_verifyField->setText(QString());
    m_verifyField->setPlaceholderText(kCaptchaPlaceholder);
    m_verifyMatchImg->hide();
}

void KZLoginViewController::showAlertView(const QString &text)
{
    auto *alert = new AlertView(QString(), text, kLoginOk);
    alert->show();
}

void KZLoginViewController::verifyBtnClip()
{
    refreshPicValidateCode();
}

void KZLoginViewController::refreshPicValidateCode()
{
    // With a network the captcha field is reset and a new picture requested; without one, a hud
    // explains and the button gets its default image back.
    if (HTNetwork::isNetworkAvailable()) {
        recoverVerify();
        getVerifyRequest();
        return;
    }
    showMBHudForNetWorkUnavailable();
    m_verifyBtn->show();
    m_verifyBtn->setBackgroundImage(themed(QStringLiteral("verify_btn_default")));
}

void KZLoginViewController::getVerifyRequest()
{
    // The loading image shows on the button while the request runs.
    m_verifyBtn->setBackgroundImage(KitImage::imageNamed(QStringLiteral("loading")));
    m_verifyBtn->setText(QString());
    showMBHudAndWithMsg();
    QPointer<KZLoginViewController> self(this);
    // Binds the request to this page's lifetime, as in loginRequest.
    const KZHttpClient::RequestOwner owner(this);
    KZHttpRequest::getImageCodeWithBlock(
        [self](const std::optional<QVariantMap> &captcha, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            if (ok && captcha) {
                self->stopMBHudAndWithMsg();
                // The GUID goes back with the typed text in loginCondition; an empty one blocks
                // the login there.
                self->m_guId = captcha->value(QStringLiteral("GUID")).toString();
                const QImage picture = captcha->value(QStringLiteral("io")).value<QImage>();
                // A missing picture falls back to the default image, but the GUID is still kept.
                self->m_verifyBtn->setBackgroundImage(picture.isNull() ? themed(QStringLiteral("verify_btn_default"))
                                                                       : QPixmap::fromImage(picture));
                return;
            }
            const QString message = completionText(info);
            // Shows the platform's message when there is one, otherwise kCaptchaFailed.
            self->stopMBHudAndWithMsg(StringUtility::isBlankString(message) ? kCaptchaFailed : message);
            self->m_verifyBtn->setBackgroundImage(themed(QStringLiteral("verify_btn_default")));
        },
        kCaptchaPath, std::nullopt);
}

void KZLoginViewController::loginBtnClip()
{
    resignResponder();
    // The fields are checked in this order, so only the first blank one is reported.
    if (StringUtility::isBlankString(m_userNameField->text())) {
        showAlertView(kNoUserName);
        return;
    }
    if (StringUtility::isBlankString(m_pwdField->text())) {
        showAlertView(kNoUserPassword);
        return;
    }
    if (StringUtility::isBlankString(m_verifyField->text())) {
        showAlertView(kNoCaptcha);
        return;
    }
    loginCondition();
}

void KZLoginViewController::loginCondition()
{
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    // Without the id of a captcha the platform cannot check the text typed:
    // a new captcha instead of a request bound to fail.
    if (m_guId.isEmpty()) {
        showMBHudAWhile(kCaptchaFailed);
        refreshPicValidateCode();
        return;
    }
    QJsonObject parameters;
    // Name and password reach the platform only combined into identiCode by StringUtility.
    parameters.insert(QStringLiteral("identiCode"),
                      StringUtility::createLoginIdentiCodeWithNameCode(m_userNameField->text(), m_pwdField->text()));
    parameters.insert(QStringLiteral("userType"), QStringLiteral("1002"));
    parameters.insert(QStringLiteral("checkCode"), m_verifyField->text());
    parameters.insert(QStringLiteral("GUID"), m_guId);
    parameters.insert(QStringLiteral("autoLogin"), QStringLiteral("1"));
    loginRequest(parameters);
}

void KZLoginViewController::loginRequest(const QJsonObject &parameters)
{
    // One login at a time.
    if (m_loginUnderWay)
        return;
    m_loginUnderWay = true;
    showMBHudAndWithMsg();
    // Copied now, since the fields may be gone by the time the answer arrives; the session start
    // receives them.
    const QString userName = m_userNameField->text();
    const QString password = m_pwdField->text();
    QPointer<KZLoginViewController> self(this);
    // Leaving the page gives the login up.
    const KZHttpClient::RequestOwner owner(this);
    KZHttpRequest::userLoginWithBlock(
        [self, userName, password](const std::optional<UserInfoModel> &user, const KZCompletionInfo &info, bool ok) {
            // Cleared before anything else so that a later attempt is possible whatever the
            // outcome.
            if (self)
                self->m_loginUnderWay = false;
            if (ok && user) {
                Analytics::event(kLoginCountEvent);
                if (self)
                    self->stopMBHudAndWithMsg();
                // Runs its delayed step on the application, not on this page.
                KZSessionStart::loginSucceeded(
                    *user, {.kind = KZSessionStart::Kind::Phone, .userName = userName, .password = password});
                if (self)
                    self->loginDone();
                return;
            }
            if (const std::optional<QVariantMap> details = refusedLogin(self, info); details && self)
                self->loginFailed(*details);
        },
        kLoginPath, parameters);
}

std::optional<QVariantMap> KZLoginViewController::refusedLogin(KZLoginViewController *page,
                                                               const KZCompletionInfo &info)
{
    // A completion that is not a map gives empty details; these are returned and end as the
    // kLoginFailed alert in loginFailed.
    const auto *failure = std::get_if<QVariantMap>(&info);
    const QVariantMap details = failure ? *failure : QVariantMap();
    if (details.value(QStringLiteral("errorType")).toString() == QLatin1String("1000004")) {
        // The remote lock is up over everything; nothing else to say.
        if (page)
            page->stopMBHudAndWithMsg();
        return std::nullopt;
    }
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Every refusal except the remote lock turns auto-login off.
    defaults.setBool(false, QLatin1String(AutoLoginStore::kFlagKey));
    defaults.synchronize();
    return details;
}

void KZLoginViewController::loginFailed(const QVariantMap &failure)
{
    const QString type = failure.value(QStringLiteral("errorType")).toString();
    const QString info = failure.value(QStringLiteral("errorInfo")).toString();
    // A captcha refusal keeps the typed password and shows the platform's text; every other
    // refusal clears the password first.
    if (type == QLatin1String("1000007")) {
        refreshPicValidateCode();
        stopMBHudAndWithMsg();
        showAlertView(info);
        return;
    }
    resignPwdFieldResponder();
    refreshPicValidateCode();
    stopMBHudAndWithMsg();
    // Type 1000000 shows the platform's errorInfo; any other type shows kLoginFailed.
    showAlertView(type == QLatin1String("1000000") ? info : kLoginFailed);
}

void KZLoginViewController::loginDone()
{
    TabBarController *tabs = mainTabBarController();
    if (NavigationController *stack = navigationController())
        stack->popToRootViewController(false);
    // This page may be gone from here on.
    if (tabs)
        tabs->setSelectedIndex(0);
}

void KZLoginViewController::forgetBtnClip()
{
    openPhoneStep(true);
}

void KZLoginViewController::registerBtnClip()
{
    openPhoneStep(false);
}

void KZLoginViewController::openPhoneStep(bool forgotten)
{
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    auto *page = new KZRecivePhoneViewController;
    // Receives the forgotten argument: true from the forget button, false from the register
    // button.
    page->setIsRegister(forgotten);
    stack->pushViewController(page, true);
}

void KZLoginViewController::setUIColorForTheme(const QString &themeKey)
{
    // Any key other than "Net_Green" gives the white look.
    const bool green = themeKey == QLatin1String("Net_Green");
    const QColor background = green ? QColor(232, 246, 247) : QColor(Qt::white);
    // Needs initUI to have run, since m_bgView and the buttons below are used without null checks.
    for (QWidget *view : {static_cast<QWidget *>(this), m_bgView}) {
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, background);
        view->setPalette(palette);
    }
    for (KZCustomTextField *field : {m_userNameField, m_pwdField, m_verifyField})
        setTextColour(field, green ? QColor(11, 126, 129) : QColor(51, 51, 51));
    const QColor title = green ? QColor(232, 246, 247) : QColor(Qt::white);
    m_verifyBtn->setTitleColour(title);
    m_loginBtn->setTitleColour(title);
    // This replaces the whole style sheet set in textButton, so the grey pressed colour no longer
    // applies after a theme change.
    m_forgetBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                   .arg((green ? QColor(232, 246, 247) : QColor(51, 51, 51)).name()));
}

/*
 * Runs the SMS-code step that follows a phone number in three flows chosen by mode():
 * registration, password reset, and binding a phone to the signed-in account. Loading the page
 * builds the form and at once asks for a code; a sent code starts a per-second count-down that
 * keeps the resend button inert until it reaches zero. Submitting checks the inputs; register and
 * reset then validate the code with the server before sending the enciphered password, while
 * binding sends the code in one request. Each flow's success pushes KZBindSuccessViewController
 * with its own flag. Every network callback holds the page through a QPointer and drops out once
 * the page is gone.
 */
#include "KZModifyPwdViewController.h"

#include "AlertView.h"
#include "Analytics.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAccountUi.h"
#include "KZBehaviourReport.h"
#include "KZBindSuccessViewController.h"
#include "KZLoginViewController.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

using namespace KZAccountUi;

namespace {
const QString kCodePlaceholder = QStringLiteral("请输入验证码");
const QString kPwdPlaceholder = QStringLiteral("请输入密码(6-20位英文、数字和特殊字符)");
const QString kResend = QStringLiteral("重新发送");
const QString kSeconds = QStringLiteral("%1秒");
const QString kCodeSentHint = QStringLiteral("已向手机%1xxxxxxxx发送验证码");
const QString kCodeSentText = QStringLiteral("已经向您%1的手机发送了一条短信验证码，请及时查收，并填在下面输入框内。");
const QString kNoCode = QStringLiteral("验证码不能为空");
const QString kNoNewPassword = QStringLiteral("密码不能为空");
const QString kShortPassword = QStringLiteral("密码必须为6位以上");

const QString kRegisterCodePath = QStringLiteral("extuser/getVerificationCode.do");
const QString kForgotCodePath = QStringLiteral("extuser/getCodeByForget.do");
const QString kBindCodePath = QStringLiteral("extuser/getVerCodeForBingTel.do");
const QString kValidatePath = QStringLiteral("extuser/validateSMSCode.do");
const QString kRegisterPath = QStringLiteral("extuser/registerAccount2.do");
const QString kResetPath = QStringLiteral("extuser/changePd2.do");
const QString kBindPath = QStringLiteral("extuser/userBindingTel.do");

// Length of one count-down tick in milliseconds; StartVerifyTimer reads it, so a change reaches
// only timers started afterwards.
int g_secondMilliseconds = 1000;
} // namespace

// Returns the previous value, so a caller can put it back when done.
int KZModifyPwdViewController::setSecondMilliseconds(int milliseconds)
{
    const int old = g_secondMilliseconds;
    g_secondMilliseconds = milliseconds;
    return old;
}

int KZModifyPwdViewController::secondMilliseconds()
{
    return g_secondMilliseconds;
}

KZModifyPwdViewController::KZModifyPwdViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("modifyPwdPage"));
}

KZModifyPwdViewController::~KZModifyPwdViewController() = default;

// m_isBind wins over m_isRegister; with m_isRegister set the page runs the Forgot flow, and with
// neither flag it runs Register. Both flags must be set before the page loads, because initUI and
// the first code request read them.
KZModifyPwdViewController::Mode KZModifyPwdViewController::mode() const
{
    if (m_isBind)
        return Mode::Bind;
    return m_isRegister ? Mode::Forgot : Mode::Register;
}

void KZModifyPwdViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // The order matters: verifyBtnClip uses the fields and the resend button that initUI creates.
    // m_phoneNum must already be set, since it goes out with this first request.
    initUI();
    verifyBtnClip();
}

void KZModifyPwdViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (NavigationController *stack = navigationController())
        stack->setNavigationBarHidden(false);
}

void KZModifyPwdViewController::initUI()
{
    const Mode m = mode();
    if (myNavTitle())
        myNavTitle()->setText(m == Mode::Register ? QStringLiteral("注册")
                              : m == Mode::Forgot ? QStringLiteral("忘记密码")
                                                  : QStringLiteral("绑定手机号"));
    // The strips below stack from y = 20 (code), to 70 (password), to 140 (button) and 183 (hint),
    // all within W wide.
    setBackButton(this, [this] { back(); });

    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("codeStrip"));
    strip->setGeometry(0, 20, W, 50);
    setBackgroundColour(strip, Qt::white);
    m_verifyField = new QLineEdit(strip);
    m_verifyField->setObjectName(QStringLiteral("verifyField"));
    // It ends short of the resend button, so its clear button keeps clear of
    // the count-down.
    m_verifyField->setGeometry(10, 12, W - 124, 28);
    m_verifyField->setFrame(false);
    m_verifyField->setFont(helvetica(16));
    m_verifyField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoAutoUppercase);
    m_verifyField->setPlaceholderText(kCodePlaceholder);
    auto *line = new QWidget(strip);
    line->setGeometry(10, 49, W - 20, 1);
    setBackgroundColour(line, QColor(51, 51, 51, qRound(0.2 * 255)));

    // A child of the page, not of the strip, so it sits over the strip's right end; the code field
    // stops short of it.
    m_verifyBtn = new QPushButton(kResend, this);
    m_verifyBtn->setObjectName(QStringLiteral("verifyBtn"));
    m_verifyBtn->setGeometry(W - 98, 32, 90, 28);
    m_verifyBtn->setFont(helvetica(16));
    m_verifyBtn->setFlat(true);
    m_verifyBtn->setFocusPolicy(Qt::NoFocus);
    connect(m_verifyBtn, &QPushButton::clicked, this, &KZModifyPwdViewController::verifyBtnClip);
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("verifyDivider"));
    divider->setGeometry(W - 98 - 10, 31, 1, 30);
    setBackgroundColour(divider, QColor(51, 51, 51, qRound(0.4 * 255)));

    m_pwdStrip = new QWidget(this);
    m_pwdStrip->setObjectName(QStringLiteral("pwdStrip"));
    m_pwdStrip->setGeometry(0, 70, W, 50);
    setBackgroundColour(m_pwdStrip, Qt::white);
    m_pwdField = new QLineEdit(m_pwdStrip);
    m_pwdField->setObjectName(QStringLiteral("pwdField"));
    // To 6 points from the edge: the placeholder is wider than the strip's
    // usual inset leaves room for.
    m_pwdField->setGeometry(10, 12, W - 16, 28);
    m_pwdField->setFrame(false);
    m_pwdField->setFont(helvetica(16));
    m_pwdField->setEchoMode(QLineEdit::Password);
    m_pwdField->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                    Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_pwdField->setPlaceholderText(kPwdPlaceholder);
    // Binding needs only the code, so its password strip is hidden and the submit path skips the
    // password checks.
    m_pwdStrip->setHidden(m == Mode::Bind);

    const QRect buttonFrame(29, 140, W - 58, 43);
    m_submitBtn = new KZImageButton(this);
    m_submitBtn->setObjectName(QStringLiteral("submitBtn"));
    m_submitBtn->setGeometry(buttonFrame);
    m_submitBtn->setText(m == Mode::Register ? QStringLiteral("下一步") : QStringLiteral("提交"));
    m_submitBtn->setFont(helvetica(16));
    m_submitBtn->setCornerRadius(5);
    m_submitBtn->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                    themed(QStringLiteral("setting_large_focus")));
    connect(m_submitBtn, &QAbstractButton::clicked, this, &KZModifyPwdViewController::submitBtnClip);
    // In Forgot mode the button appears only once the password is long enough; see
    // shouldChangeCharacters.
    m_submitBtn->setHidden(m == Mode::Forgot);

    // Only the first three digits of the phone are shown; the rest are masked by the hint text.
    m_hintLbl = new QLabel(kCodeSentHint.arg(m_phoneNum.left(3)), this);
    m_hintLbl->setObjectName(QStringLiteral("hintLbl"));
    m_hintLbl->setGeometry(0, 183, W, 20);
    m_hintLbl->setAlignment(Qt::AlignCenter);
    m_hintLbl->setFont(helvetica(12));
    setTextColour(m_hintLbl, QColor(131, 131, 131));

    // The grey image and label cover the button's frame as its inactive look and let clicks
    // through to the button below; setSubmitActive swaps between them.
    m_submitImg = new QLabel(this);
    m_submitImg->setObjectName(QStringLiteral("submitImg"));
    m_submitImg->setGeometry(buttonFrame);
    m_submitImg->setScaledContents(true);
    m_submitImg->setPixmap(themed(QStringLiteral("btn_register_cancel")));
    m_submitImg->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_submitLbl = new QLabel(m == Mode::Register ? QStringLiteral("注册")
                             : m == Mode::Forgot ? QStringLiteral("提交")
                                                 : QStringLiteral("绑定手机号"),
                             this);
    m_submitLbl->setObjectName(QStringLiteral("submitLbl"));
    m_submitLbl->setGeometry(buttonFrame);
    m_submitLbl->setAlignment(Qt::AlignCenter);
    m_submitLbl->setFont(helvetica(16));
    setTextColour(m_submitLbl, QColor(Qt::lightGray));
    m_submitLbl->setAttribute(Qt::WA_TransparentForMouseEvents);

    // textEdited fires only for user edits, so the setText that trims an over-long code does not
    // re-enter this handler.
    connect(m_verifyField, &QLineEdit::textEdited, this,
            [this](const QString &changed) { shouldChangeCharacters(m_verifyField, changed); });
    connect(m_pwdField, &QLineEdit::textEdited, this,
            [this](const QString &changed) { shouldChangeCharacters(m_pwdField, changed); });
    for (QLineEdit *field : {m_verifyField, m_pwdField}) {
        connect(field, &QLineEdit::returnPressed, this, &KZModifyPwdViewController::resignResponder);
        // The clear button comes with text only: an empty field keeps its
        // whole width for the placeholder, which would be cut otherwise.
        // Queued: the clear button's own tap empties the field.
        connect(
            field, &QLineEdit::textChanged, field, [field] { field->setClearButtonEnabled(!field->text().isEmpty()); },
            Qt::QueuedConnection);
    }

    // Colours are applied once here with the theme at build time; a later theme change does not
    // reach this page.
    setUIColorForTheme(currentThemeKey());
}

void KZModifyPwdViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(244, 244, 244));
    // Green theme: teal text on a pale teal page; any other key: dark grey on light grey.
    for (QLineEdit *field : {m_verifyField, m_pwdField})
        setTextColour(field, green ? QColor(11, 126, 129) : QColor(51, 51, 51));
    const QColor resend = green ? QColor(232, 246, 247) : QColor(0, 0, 65);
    m_verifyBtn->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }").arg(resend.name()));
    m_submitBtn->setTitleColour(green ? QColor(232, 246, 247) : QColor(Qt::white));
}

// For the code field, a text of kCodeLimit + 3 characters, say from a paste, is cut to its first
// kCodeLimit and the edit reported as refused. For the password field nothing is cut; its length
// only toggles the submit button, so a text one character short of kPasswordMinimum shows the grey
// inactive look.
bool KZModifyPwdViewController::shouldChangeCharacters(QLineEdit *field, const QString &changed)
{
    if (field == m_verifyField) {
        if (changed.size() > kCodeLimit) {
            field->setText(changed.left(kCodeLimit));
            return false;
        }
        return true;
    }
    setSubmitActive(changed.size() >= kPasswordMinimum);
    return true;
}

void KZModifyPwdViewController::setSubmitActive(bool active)
{
    m_submitBtn->setHidden(!active);
    m_submitImg->setHidden(active);
    m_submitLbl->setHidden(active);
}

// True only between a sent code and the tick that reaches zero; deadLine clears the pointer then.
bool KZModifyPwdViewController::isCountingDown() const
{
    return m_verifyTimer && m_verifyTimer->isActive();
}

void KZModifyPwdViewController::resignResponder()
{
    // Null checks let this run before initUI has made the fields.
    for (QLineEdit *field : {m_pwdField, m_verifyField}) {
        if (field)
            field->clearFocus();
    }
}

// A tap anywhere on the page closes the keyboard before the base class handles the press.
void KZModifyPwdViewController::mousePressEvent(QMouseEvent *event)
{
    resignResponder();
    KZBaseViewController::mousePressEvent(event);
}

void KZModifyPwdViewController::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

// Clears any old code so the field waits for the one about to be sent.
void KZModifyPwdViewController::recoverVerify()
{
    m_verifyField->setText(QString());
    m_verifyField->setPlaceholderText(kCodePlaceholder);
}

void KZModifyPwdViewController::verifyBtnClip()
{
    resignResponder();
    // The button takes no touches while it counts down.
    if (isCountingDown())
        return;
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    recoverVerify();
    switch (mode()) {
    case Mode::Register:
        getPhoneCodeByRegisterRequest();
        break;
    case Mode::Forgot:
        getPhoneCodeByChangePwdRequest();
        break;
    case Mode::Bind:
        getPhoneCodeByBindRequest();
        break;
    }
}

void KZModifyPwdViewController::getPhoneCodeByRegisterRequest()
{
    requestCode(&KZHttpRequest::getVerificationCodeWithBlock, kRegisterCodePath,
                {{QStringLiteral("phoneNum"), m_phoneNum}});
}

void KZModifyPwdViewController::getPhoneCodeByChangePwdRequest()
{
    requestCode(&KZHttpRequest::getCodeByForgetWithBlock, kForgotCodePath, {{QStringLiteral("phoneNum"), m_phoneNum}});
}

void KZModifyPwdViewController::getPhoneCodeByBindRequest()
{
    requestCode(
        &KZHttpRequest::getCodeByBindWithBlock, kBindCodePath,
        {{QStringLiteral("nameCode"), GlobalData::shareInstance().nameCode}, {QStringLiteral("phoneNum"), m_phoneNum}});
}

// Shared by the three code requests: the hud shows while the request runs; a failure replaces it
// with the server's message and leaves the button usable, while a success tells the user where the
// code went and starts the count-down.
void KZModifyPwdViewController::requestCode(Sender send, const QString &path, const QJsonObject &parameters)
{
    showMBHudAndWithMsg();
    QPointer<KZModifyPwdViewController> self(this);
    send(
        [self](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            if (!ok) {
                self->stopMBHudAndWithMsg(completionText(info));
                return;
            }
            self->stopMBHudAndWithMsg();
            showAlert(kCodeSentText.arg(self->m_phoneNum));
            self->StartVerifyTimer();
        },
        path, parameters);
}

void KZModifyPwdViewController::StartVerifyTimer()
{
    // Restarting deletes any running timer first, so only one ever ticks.
    m_verifyTime = kCountdownSeconds;
    m_verifyBtn->setText(kSeconds.arg(m_verifyTime));
    // While counting, clicks pass through the button, so no second code can be asked for.
    m_verifyBtn->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    delete m_verifyTimer;
    // A child of the page: it stops when the page goes.
    m_verifyTimer = new QTimer(this);
    m_verifyTimer->setInterval(g_secondMilliseconds);
    connect(m_verifyTimer, &QTimer::timeout, this, &KZModifyPwdViewController::deadLine);
    m_verifyTimer->start();
}

// Each tick takes one second off. Starting from 2, the first tick shows "1秒" and the second
// reaches 0, drops the timer and restores "重新发送" with clicks enabled. The > 0 guard keeps the
// count from going negative.
void KZModifyPwdViewController::deadLine()
{
    if (m_verifyTime > 0)
        --m_verifyTime;
    if (m_verifyTime == 0) {
        delete m_verifyTimer;
        m_verifyTimer = nullptr;
        m_verifyBtn->setText(kResend);
        m_verifyBtn->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        return;
    }
    m_verifyBtn->setText(kSeconds.arg(m_verifyTime));
}

void KZModifyPwdViewController::submitBtnClip()
{
    resignResponder();
    if (StringUtility::isBlankString(m_verifyField->text())) {
        showAlert(kNoCode);
        return;
    }
    // Binding checks only that the code is not blank before going to the network.
    if (mode() == Mode::Bind) {
        if (!HTNetwork::isNetworkAvailable()) {
            showMBHudForNetWorkUnavailable();
            return;
        }
        userBindingTel();
        return;
    }
    const QString password = m_pwdField->text();
    if (StringUtility::isBlankString(password)) {
        showAlert(kNoNewPassword);
        return;
    }
    // Length is checked here, but the letter, digit and other-character mix only after the server
    // has accepted the code, in checkLoginPWD.
    if (password.size() < kPasswordMinimum) {
        showAlert(kShortPassword);
        return;
    }
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    validateCodeRequest();
}

// Common path of the final requests: on failure the hud shows the server's text, or `fallback`
// when that text is blank; `done` runs only on success while the page still exists, so it may use
// the page freely.
void KZModifyPwdViewController::sendFinal(Sender send, const QString &path, const QJsonObject &parameters,
                                          const QString &fallback, std::function<void()> done)
{
    showMBHudAndWithMsg();
    QPointer<KZModifyPwdViewController> self(this);
    send(
        [self, fallback, done = std::move(done)](const std::optional<std::monostate> &, const KZCompletionInfo &info,
                                                 bool ok) {
            if (!self)
                return;
            if (!ok) {
                const QString message = completionText(info);
                self->stopMBHudAndWithMsg(StringUtility::isBlankString(message) ? fallback : message);
                return;
            }
            done();
        },
        path, parameters);
}

void KZModifyPwdViewController::validateCodeRequest()
{
    sendFinal(&KZHttpRequest::validateSMSCodeWithBlock, kValidatePath,
              {{QStringLiteral("phoneNum"), m_phoneNum}, {QStringLiteral("smsCode"), m_verifyField->text()}},
              QStringLiteral("验证码验证失败"), [this] {
                  stopMBHudAndWithMsg();
                  checkLoginPWD();
              });
}

// Reached only after the code has been validated; a password that fails the composition rule stops
// here and the user must submit again, which validates the code again.
void KZModifyPwdViewController::checkLoginPWD()
{
    if (!hasDigitLetterAndOther(m_pwdField->text())) {
        showAlert(kComposition);
        return;
    }
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    // Bind never reaches here, so any mode but Forgot means registration.
    if (mode() == Mode::Forgot)
        resetUserPwdRequest();
    else
        userRegisterRequest();
}

void KZModifyPwdViewController::userRegisterRequest()
{
    sendFinal(
        &KZHttpRequest::userRegisterWithBlock, kRegisterPath,
        {{QStringLiteral("phoneNum"), m_phoneNum}, {QStringLiteral("pdmm"), encipherPassword(m_pwdField->text())}},
        QStringLiteral("用户注册失败"), [this] {
            Analytics::event(QStringLiteral("register_user_count"));
            stopMBHudAndWithMsg();
            // Flag 5 marks a registration; resetUserPwdRequest uses 4 and userBindingTel 0.
            goSuccessView(5);
            reportBehaviour({.eventId = QStringLiteral("305"), .label = QStringLiteral("用户注册")});
        });
}

void KZModifyPwdViewController::resetUserPwdRequest()
{
    sendFinal(
        &KZHttpRequest::changePwdWithBlock, kResetPath,
        {{QStringLiteral("phoneNum"), m_phoneNum}, {QStringLiteral("pdmm"), encipherPassword(m_pwdField->text())}},
        QStringLiteral("密码重置失败"), [this] {
            stopMBHudAndWithMsg();
            goSuccessView(4);
        });
}

void KZModifyPwdViewController::userBindingTel()
{
    // Read once and captured by value, so the stored row uses the same account code that was sent.
    const QString nameCode = GlobalData::shareInstance().nameCode;
    sendFinal(&KZHttpRequest::BindingTelWithBlock, kBindPath,
              {{QStringLiteral("nameCode"), nameCode},
               {QStringLiteral("phoneNum"), m_phoneNum},
               {QStringLiteral("checkCode"), m_verifyField->text()}},
              QStringLiteral("获取短信验证码失败"), [this, nameCode] {
                  stopMBHudAndWithMsg();
                  UserDefaults &defaults = UserDefaults::standardUserDefaults();
                  // A bound account is logged in automatically from now on; synchronize writes the
                  // setting out at once.
                  defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
                  defaults.synchronize();
                  // The account's row now carries the phone; made when it is missing.
                  if (!nameCode.isEmpty()) {
                      UserInfoOperations::Record stored = UserInfoOperations::selectUserInfo(nameCode);
                      // An existing row keeps its other fields; a new one starts empty and gets
                      // role "1002" when it has none.
                      UserInfoModel user = stored ? *stored : UserInfoModel();
                      user.userId = nameCode;
                      user.mobile = m_phoneNum;
                      if (user.roleType.isEmpty())
                          user.roleType = QStringLiteral("1002");
                      // The existence check picks update or insert, so the account never gets a
                      // second row from this path.
                      if (UserInfoOperations::queryUserIsAlreadyExist(nameCode))
                          UserInfoOperations::updateUserInfo(user);
                      else
                          UserInfoOperations::addUserInfo(user);
                  }
                  goSuccessView(0);
              });
}

// Without a navigation stack the success page is not shown and this page stays.
void KZModifyPwdViewController::goSuccessView(int flag)
{
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    auto *result = new KZBindSuccessViewController;
    result->setSuccessFlag(flag);
    stack->pushViewController(result, true);
}

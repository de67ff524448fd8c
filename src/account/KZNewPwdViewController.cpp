/*
 * Builds a two-field password form whose texts depend on isRegister, checks the entries when the
 * sure button is pressed, and sends either the registration or the reset through one shared send
 * path. On success it stops the busy display and pushes the result page with flag 5 for
 * registration or 4 for a reset.
 */
#include "KZNewPwdViewController.h"

#include "Analytics.h"
#include "HTNetwork.h"
#include "KZAccountUi.h"
#include "KZBehaviourReport.h"
#include "KZBindSuccessViewController.h"
#include "KZCustomTextField.h"
#include "KZHttpRequest.h"
#include "NavigationController.h"
#include "StringUtility.h"

using namespace KZAccountUi;

KZNewPwdViewController::KZNewPwdViewController(QWidget *parent) : KZPasswordFormPage(parent)
{
    setObjectName(QStringLiteral("newPwdPage"));
}

void KZNewPwdViewController::viewDidLoad()
{
    KZPasswordFormPage::viewDidLoad();
    buildForm(m_isRegister ? QStringLiteral("输入密码") : QStringLiteral("输入新密码"), {20, 77},
              {QStringLiteral("请输入新密码"), QStringLiteral("再次输入新密码")}, 134,
              m_isRegister ? QStringLiteral("注册") : QStringLiteral("确定"), kFieldLimit);
}

// The checks stop at the first failure and show an alert. Their order is: blank, shorter than 6,
// not a mix of digits, letters and other characters, second entry blank or different, then no
// network. For example, "abc12" fails on length before the mix is checked.
void KZNewPwdViewController::sureBtnClip()
{
    const QString password = fields().at(0)->text();
    const QString again = fields().at(1)->text();
    if (StringUtility::isBlankString(password)) {
        showAlert(QStringLiteral("密码不能为空"));
        return;
    }
    if (password.size() < kMinimumLength) {
        showAlert(QStringLiteral("密码必须为6位以上"));
        return;
    }
    if (!hasDigitLetterAndOther(password)) {
        showAlert(QStringLiteral("密码必须为英文字母、数字、特殊字符的组合！"));
        return;
    }
    if (StringUtility::isBlankString(again) || again != password) {
        showAlert(QStringLiteral("两次密码输入不一致"));
        return;
    }
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    if (m_isRegister)
        userRegisterRequest();
    else
        resetUserPwdRequest();
}

void KZNewPwdViewController::userRegisterRequest()
{
    send(true);
}

void KZNewPwdViewController::resetUserPwdRequest()
{
    send(false);
}

// The busy display goes up before sending, and every callback outcome takes it down unless the
// page is gone, which the QPointer detects. Only the first field is enciphered and sent; the
// second was only compared with it.
void KZNewPwdViewController::send(bool registering)
{
    showMBHudAndWithMsg();
    const QJsonObject parameters{{QStringLiteral("phoneNum"), m_phoneNum},
                                 {QStringLiteral("pdmm"), encipherPassword(fields().at(0)->text())}};
    QPointer<KZNewPwdViewController> self(this);
    const auto done = [self, registering](const std::optional<std::monostate> &, const KZCompletionInfo &info,
                                          bool ok) {
        if (!self)
            return;
        if (!ok) {
            self->stopMBHudAndWithMsg(completionText(info));
            return;
        }
        if (registering)
            Analytics::event(QStringLiteral("register_user_count"));
        self->stopMBHudAndWithMsg();
        self->goSuccessView(registering ? 5 : 4);
        if (registering)
            reportBehaviour({.eventId = QStringLiteral("305"), .label = QStringLiteral("用户注册")});
    };
    if (registering)
        KZHttpRequest::userRegisterWithBlock(done, QStringLiteral("extuser/registerAccount2.do"), parameters);
    else
        KZHttpRequest::changePwdWithBlock(done, QStringLiteral("extuser/changePd2.do"), parameters);
}

void KZNewPwdViewController::goSuccessView(int flag)
{
    // Without a navigation stack nothing is pushed, though the busy display has already been
    // stopped.
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    auto *result = new KZBindSuccessViewController;
    result->setSuccessFlag(flag);
    stack->pushViewController(result, true);
}

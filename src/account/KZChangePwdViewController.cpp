/*
 * Runs the change-password form. viewDidLoad builds three password fields through the base page.
 * sureBtnClip checks them in a fixed order and stops at the first failing rule with that rule's
 * alert; only when every rule passes does updatePwdRequest post the change. The old password must
 * equal the one AutoLoginStore kept. After the platform accepts, the kept password is replaced and
 * the page pops itself. m_underWay blocks a second request while one is pending.
 */
#include "KZChangePwdViewController.h"

#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAccountUi.h"
#include "KZCustomTextField.h"
#include "KZHttpRequest.h"
#include "NavigationController.h"
#include "StringUtility.h"

using namespace KZAccountUi;

namespace {
const QString kNoOld = QStringLiteral("您所输入的原始密码为空，请重新输入！");
const QString kOldWrong = QStringLiteral("旧密码与账户不匹配，请重新输入。");
const QString kNoNew = QStringLiteral("新密码不能为空！");
const QString kLength = QStringLiteral("请输入8-12位新密码！");
const QString kMismatch = QStringLiteral("两次新密码输入不一致，请重新输入。");
const QString kSame = QStringLiteral("新密码与旧密码不能相同，请您重新输入。");
const QString kChanged = QStringLiteral("修改密码成功！");
} // namespace

KZChangePwdViewController::KZChangePwdViewController(QWidget *parent) : KZPasswordFormPage(parent)
{
    setObjectName(QStringLiteral("changePwdPage"));
}

void KZChangePwdViewController::viewDidLoad()
{
    KZPasswordFormPage::viewDidLoad();
    // The three placeholders become fields() indexes 0, 1 and 2, which the originPwdField,
    // renewPwdField and commitPwdField accessors in the header rely on.
    buildForm(QStringLiteral("更改密码"), {20, 77, 133},
              {QStringLiteral("请输入旧密码"), QStringLiteral("请输入新密码"), QStringLiteral("再次输入新密码")}, 188,
              QStringLiteral("确定"), kFieldLimit);
}

void KZChangePwdViewController::sureBtnClip()
{
    // The password of the last phone-number login, from the keychain.
    const QString kept = AutoLoginStore::lastPassword();
    const QString old = originPwdField()->text();
    const QString renew = renewPwdField()->text();
    const QString commit = commitPwdField()->text();
    // The checks run in this order, so a form with several problems shows only the first alert,
    // starting with a blank old password.
    if (StringUtility::isBlankString(old)) {
        showAlert(kNoOld);
        return;
    }
    // Nothing kept matches nothing.
    if (kept.isEmpty() || old != kept) {
        showAlert(kOldWrong);
        return;
    }
    if (StringUtility::isBlankString(renew) || StringUtility::isBlankString(commit)) {
        showAlert(kNoNew);
        return;
    }
    // Length counts UTF-16 units, so a 10-character new password passes, while 7 or 13 characters
    // fail with kLength.
    if (renew.size() < 8 || renew.size() > 12) {
        showAlert(kLength);
        return;
    }
    if (commit.size() < 6 || commit.size() > 12) {
        showAlert(kLength);
        return;
    }
    if (!hasDigitLetterAndOther(renew)) {
        showAlert(kComposition);
        return;
    }
    if (commit != renew) {
        showAlert(kMismatch);
        return;
    }
    // commit equals renew at this point, so this compares the new password with the old one.
    if (commit == old) {
        showAlert(kSame);
        return;
    }
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    updatePwdRequest();
}

void KZChangePwdViewController::updatePwdRequest()
{
    // A second tap while the request is in flight is dropped; the callback clears the flag on both
    // success and failure.
    if (m_underWay)
        return;
    m_underWay = true;
    showMBHudAndWithMsg();
    const QString renewed = commitPwdField()->text();
    // Both passwords go through encipherPassword, and the account is identified by GlobalData's
    // nameCode.
    const QJsonObject parameters{{QStringLiteral("phoneNum"), GlobalData::shareInstance().nameCode},
                                 {QStringLiteral("oldPdmm"), encipherPassword(originPwdField()->text())},
                                 {QStringLiteral("newPdmm"), encipherPassword(renewed)}};
    // The QPointer lets the callback tell whether the page was destroyed before the answer came.
    QPointer<KZChangePwdViewController> self(this);
    KZHttpRequest::changePwdByOldWithBlock(
        [self, renewed](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (ok) {
                // The platform holds the new password whether or not the page is still there.
                AutoLoginStore::setLastPassword(renewed);
            }
            if (!self)
                return;
            // Only this line and the ones below touch the page, which is why they come after the
            // null check.
            self->m_underWay = false;
            if (!ok) {
                // The failure text comes from the completion info, and the page stays open for
                // another try.
                self->stopMBHudAndWithMsg(completionText(info));
                return;
            }
            self->stopMBHudAndWithMsg(kChanged);
            if (NavigationController *stack = self->navigationController())
                stack->popViewController(true);
        },
        QStringLiteral("extuser/changePdByOld2.do"), parameters);
}

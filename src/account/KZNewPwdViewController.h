#pragma once

#include "KZPasswordFormPage.h"

// Takes a new password twice, then registers the account of the phone number
// or resets that number's password, ending on the result page. Made with
// plain construction; set isRegister and phoneNum first. Main thread.
class KZNewPwdViewController : public KZPasswordFormPage {
    Q_OBJECT
public:
    static constexpr int kFieldLimit = 12;
    static constexpr int kMinimumLength = 6;

    explicit KZNewPwdViewController(QWidget *parent = nullptr);

    // YES: registration; NO: the reset of the password.
    bool isRegister() const { return m_isRegister; }
    void setIsRegister(bool value) { m_isRegister = value; }
    QString phoneNum() const { return m_phoneNum; }
    void setPhoneNum(const QString &phone) { m_phoneNum = phone; }

    void sureBtnClip() override;
    void userRegisterRequest();
    void resetUserPwdRequest();
    void goSuccessView(int flag);

protected:
    void viewDidLoad() override;

private:
    void send(bool registering);

    bool m_isRegister = false;
    QString m_phoneNum;
};

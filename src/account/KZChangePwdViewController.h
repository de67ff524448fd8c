#pragma once

#include "KZPasswordFormPage.h"

// "更改密码": the old password once and the new one twice. The old one is
// checked against the password saved at the last phone-number login; a
// success replaces the saved one and closes the page. Main thread.
class KZChangePwdViewController : public KZPasswordFormPage {
    Q_OBJECT
public:
    static constexpr int kFieldLimit = 20;

    explicit KZChangePwdViewController(QWidget *parent = nullptr);

    KZCustomTextField *originPwdField() const { return fields().value(0); }
    KZCustomTextField *renewPwdField() const { return fields().value(1); }
    KZCustomTextField *commitPwdField() const { return fields().value(2); }

    void sureBtnClip() override;
    void updatePwdRequest();

protected:
    void viewDidLoad() override;

private:
    bool m_underWay = false;
};

#pragma once

#include "KZBaseViewController.h"
#include "KZHttpRequest.h"

#include <QPointer>
#include <QString>

#include <functional>

class KZImageButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The second page of the SMS-code flows. It asks for a code as soon as it
// loads, counts 60 s down before the code can be asked for again, and sends
// the mode's final request: registration, the reset of a forgotten password
// or the binding of the phone number. The countdown belongs to the page and
// stops with it. Main thread.
class KZModifyPwdViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZModifyPwdViewController(QWidget *parent = nullptr);
    ~KZModifyPwdViewController() override;

    static constexpr int kCountdownSeconds = 60;
    static constexpr int kCodeLimit = 8;
    static constexpr int kPasswordMinimum = 6;
    // How long one second of the countdown lasts (tests shorten it); returns
    // the length it replaces.
    static int setSecondMilliseconds(int milliseconds);
    static int secondMilliseconds();

    // YES: the forgotten password; NO: registration unless isBind.
    bool isRegister() const { return m_isRegister; }
    void setIsRegister(bool value) { m_isRegister = value; }
    bool isBind() const { return m_isBind; }
    void setIsBind(bool value) { m_isBind = value; }
    QString phoneNum() const { return m_phoneNum; }
    void setPhoneNum(const QString &phone) { m_phoneNum = phone; }

    void initUI();
    void verifyBtnClip();
    void submitBtnClip();
    void getPhoneCodeByRegisterRequest();
    void getPhoneCodeByChangePwdRequest();
    void getPhoneCodeByBindRequest();
    void validateCodeRequest();
    void checkLoginPWD();
    void userRegisterRequest();
    void resetUserPwdRequest();
    void userBindingTel();
    void StartVerifyTimer();
    void deadLine();
    void recoverVerify();
    void goSuccessView(int flag);
    void resignResponder();
    void back();
    void setUIColorForTheme(const QString &themeKey);
    // Whether an edit of the field that gives `changed` may stand.
    bool shouldChangeCharacters(QLineEdit *field, const QString &changed);

    QLineEdit *verifyField() const { return m_verifyField; }
    QPushButton *verifyBtn() const { return m_verifyBtn; }
    QLineEdit *pwdField() const { return m_pwdField; }
    QWidget *pwdStrip() const { return m_pwdStrip; }
    KZImageButton *submitBtn() const { return m_submitBtn; }
    QLabel *submitImg() const { return m_submitImg; }
    QLabel *submitLbl() const { return m_submitLbl; }
    QLabel *hintLbl() const { return m_hintLbl; }
    quint64 verifyTime() const { return m_verifyTime; }
    bool isCountingDown() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    enum class Mode { Register, Forgot, Bind };
    Mode mode() const;
    using Sender = void (*)(KZHttpRequest::KZNoDataCompletion, const QString &, const std::optional<QJsonObject> &);
    // Sends one of the code requests under the page's busy display.
    void requestCode(Sender send, const QString &path, const QJsonObject &parameters);
    // Sends a final request; `done` runs on success while the page exists.
    void sendFinal(Sender send, const QString &path, const QJsonObject &parameters, const QString &fallback,
                   std::function<void()> done);
    void setSubmitActive(bool active);

    bool m_isRegister = false;
    bool m_isBind = false;
    QString m_phoneNum;
    QLineEdit *m_verifyField = nullptr;
    QPushButton *m_verifyBtn = nullptr;
    QWidget *m_pwdStrip = nullptr;
    QLineEdit *m_pwdField = nullptr;
    KZImageButton *m_submitBtn = nullptr;
    QLabel *m_submitImg = nullptr;
    QLabel *m_submitLbl = nullptr;
    QLabel *m_hintLbl = nullptr;
    quint64 m_verifyTime = 0;
    QTimer *m_verifyTimer = nullptr;
};

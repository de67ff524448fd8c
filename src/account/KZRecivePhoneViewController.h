#pragma once

#include "KZBaseViewController.h"

#include <QPointer>

#include <functional>

class KZImageButton;
class QAbstractButton;
class QLabel;
class QLineEdit;

// The first page of the SMS-code flows: registration, the forgotten password
// and the binding of a phone number after a provider login. It takes an
// 11-digit mainland number and pushes the SMS-code step. Made with plain
// construction; set the flags before it is shown. Main thread.
class KZRecivePhoneViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZRecivePhoneViewController(QWidget *parent = nullptr);
    ~KZRecivePhoneViewController() override;

    // YES: the forgotten password; NO: registration unless isBind.
    bool isRegister() const { return m_isRegister; }
    void setIsRegister(bool value) { m_isRegister = value; }
    // YES: phone binding.
    bool isBind() const { return m_isBind; }
    void setIsBind(bool value) { m_isBind = value; }

    // The page that shows the user agreement (set by the settings pages).
    using PageFactory = std::function<ViewController *()>;
    static void setPrivacyPageFactory(PageFactory factory);

    static constexpr int kPhoneLength = 11;

    void nextBtnClip();
    // The number check; shows its alert itself when it fails.
    bool checkTel(const QString &text);
    void priCheClick();
    void viewPrivacyInfo();
    void back();
    void resignResponder();
    // Whether an edit that gives `changed` may stand (and the button's state).
    bool shouldChangeCharacters(const QString &changed);
    void setUIColorForTheme(const QString &themeKey);

    QLineEdit *phoneNumField() const { return m_phoneNumField; }
    KZImageButton *submitBtn() const { return m_submitBtn; }
    QLabel *submitImg() const { return m_submitImg; }
    QLabel *submitLbl() const { return m_submitLbl; }
    KZImageButton *priCheBtn() const { return m_priCheBtn; }
    QAbstractButton *priWordBtn() const { return m_priWordBtn; }
    bool isChoosed() const { return m_isChoosed; }
    // The active state: button shown, cover hidden.
    bool isSubmitActive() const;

protected:
    void viewDidLoad() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void cofigUI();
    void addPrivacyView();
    void setActive(bool active);

    bool m_isRegister = false;
    bool m_isBind = false;
    bool m_isChoosed = false;
    QLineEdit *m_phoneNumField = nullptr;
    KZImageButton *m_submitBtn = nullptr;
    QLabel *m_submitImg = nullptr;
    QLabel *m_submitLbl = nullptr;
    KZImageButton *m_priCheBtn = nullptr;
    QLabel *m_privacyLbl = nullptr;
    QAbstractButton *m_priWordBtn = nullptr;
};

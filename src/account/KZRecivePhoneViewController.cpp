/*
 * Builds the phone number step that m_isRegister and m_isBind steer. It holds a white +86 strip
 * with the number field and the next button with a disabled overlay laid over it. Unless
 * m_isRegister is set without m_isBind, an agreement row with a tick and a link follows.
 * viewDidLoad runs cofigUI before addPrivacyView, which places its row under the button. The
 * button is active only while the overlay is hidden, which needs kPhoneLength characters and a
 * ticked agreement. Next checks the number, then pushes the password page with the same flags and
 * the number.
 */
#include "KZRecivePhoneViewController.h"

#include "AlertView.h"
#include "KZAccountUi.h"
#include "KZLogOffView.h"
#include "KZLoginViewController.h"
#include "KZModifyPwdViewController.h"
#include "KZThreeDESCrypt.h"
#include "KitFont.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

using namespace KZAccountUi;

namespace {
const QString kTitleRegister = QStringLiteral("注册");
const QString kTitleForgot = QStringLiteral("忘记密码");
const QString kTitleBind = QStringLiteral("绑定手机号");
const QString kNext = QStringLiteral("下一步");
const QString kPlaceholder = QStringLiteral("请填写手机号");
const QString kEmptyPhone = QStringLiteral("手机号码不能为空");
const QString kWrongPhone = QStringLiteral("请输入正确的手机号码");
const QString kBindQuestion = QStringLiteral("只有完成手机号绑定才能使用哦!");
const QString kAgree = QStringLiteral("同意");
const QString kAgreement = QStringLiteral("晴川汇用户协议");
// The strip lies 20 points below the navigation bar.
constexpr int kStripTop = 20;

// A function-local static shared by every page; it stays empty until setPrivacyPageFactory is
// called.
KZRecivePhoneViewController::PageFactory &privacyFactory()
{
    static KZRecivePhoneViewController::PageFactory factory;
    return factory;
}
} // namespace

KZRecivePhoneViewController::KZRecivePhoneViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("recivePhonePage"));
}

KZRecivePhoneViewController::~KZRecivePhoneViewController() = default;

void KZRecivePhoneViewController::setPrivacyPageFactory(PageFactory factory)
{
    privacyFactory() = std::move(factory);
}

void KZRecivePhoneViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    cofigUI();
    addPrivacyView();
    setUIColorForTheme(currentThemeKey());
}

void KZRecivePhoneViewController::cofigUI()
{
    // m_isBind wins. Otherwise m_isRegister picks kTitleForgot, and neither flag picks
    // kTitleRegister.
    if (myNavTitle())
        myNavTitle()->setText(m_isBind ? kTitleBind : (m_isRegister ? kTitleForgot : kTitleRegister));
    setBackButton(this, [this] { back(); });

    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("phoneStrip"));
    strip->setGeometry(0, kStripTop, W, 50);
    setBackgroundColour(strip, Qt::white);
    auto *mark = new QLabel(strip);
    mark->setGeometry(12, 13, 16, 16);
    auto *prefix = new QLabel(QStringLiteral("+86"), strip);
    prefix->setGeometry(30, 10, 40, 28);
    prefix->setFont(helvetica(16));
    setTextColour(prefix, QColor(0, 0, 0, 128));
    // The divider is a child of the prefix label, at its x 39, so it moves with the prefix.
    auto *divider = new QWidget(prefix);
    divider->setGeometry(39, 0, 1, 28);
    setBackgroundColour(divider, QColor(153, 153, 153));

    m_phoneNumField = new QLineEdit(strip);
    m_phoneNumField->setObjectName(QStringLiteral("phoneNumField"));
    m_phoneNumField->setGeometry(80, 11, W - 90, 28);
    m_phoneNumField->setFrame(false);
    m_phoneNumField->setFont(helvetica(16));
    m_phoneNumField->setClearButtonEnabled(true);
    m_phoneNumField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoAutoUppercase);
    m_phoneNumField->setPlaceholderText(kPlaceholder);
    // With m_isRegister set and no binding, the field is prefilled from the stored last user id
    // after decryption. A value that does not decrypt leaves the field empty.
    if (m_isRegister && !m_isBind) {
        const QString last = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("keyLastUserId"));
        if (!last.isEmpty())
            m_phoneNumField->setText(KZThreeDESCrypt::decrypt(last).value_or(QString()));
    }
    connect(m_phoneNumField, &QLineEdit::textEdited, this,
            [this](const QString &changed) { shouldChangeCharacters(changed); });
    connect(m_phoneNumField, &QLineEdit::returnPressed, this, &KZRecivePhoneViewController::resignResponder);

    // The button sits 20 points under the strip, at y 20+50+20 = 90, inset 29 points on each side.
    const QRect buttonFrame(29, kStripTop + 50 + 20, W - 58, 43);
    m_submitBtn = new KZImageButton(this);
    m_submitBtn->setObjectName(QStringLiteral("submitBtn"));
    m_submitBtn->setGeometry(buttonFrame);
    m_submitBtn->setText(kNext);
    m_submitBtn->setFont(helvetica(16));
    m_submitBtn->setCornerRadius(5);
    m_submitBtn->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                    themed(QStringLiteral("setting_large_focus")));
    connect(m_submitBtn, &QAbstractButton::clicked, this, &KZRecivePhoneViewController::nextBtnClip);

    // The disabled look lies over the button and lets taps through.
    m_submitImg = new QLabel(this);
    m_submitImg->setObjectName(QStringLiteral("submitImg"));
    m_submitImg->setGeometry(buttonFrame);
    m_submitImg->setScaledContents(true);
    m_submitImg->setPixmap(themed(QStringLiteral("btn_register_cancel")));
    m_submitImg->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_submitLbl = new QLabel(m_isBind ? kTitleBind : kNext, this);
    m_submitLbl->setObjectName(QStringLiteral("submitLbl"));
    m_submitLbl->setGeometry(buttonFrame);
    m_submitLbl->setAlignment(Qt::AlignCenter);
    m_submitLbl->setFont(helvetica(16));
    setTextColour(m_submitLbl, QColor(Qt::lightGray));
    m_submitLbl->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The agreement starts ticked, so a prefilled number of full length shows the active button at
    // once.
    m_isChoosed = true;
    if (m_phoneNumField->text().size() == kPhoneLength) {
        m_submitImg->hide();
        m_submitLbl->hide();
    }
}

void KZRecivePhoneViewController::addPrivacyView()
{
    if (m_isRegister && !m_isBind)
        return;
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("privacyRow"));
    // The row is centred and 150 wide, starting 5 points under the button; bottom()+1 is the first
    // y below it. The row reads m_submitBtn, so cofigUI must run first.
    row->setGeometry((W - 150) / 2, m_submitBtn->geometry().bottom() + 1 + 5, 150, 20);
    m_priCheBtn = new KZImageButton(row);
    m_priCheBtn->setObjectName(QStringLiteral("priCheBtn"));
    m_priCheBtn->setGeometry(0, 0, 20, 20);
    m_priCheBtn->setBackgroundImage(KitImage::imageNamed(QStringLiteral("selecter_yes")));
    connect(m_priCheBtn, &QAbstractButton::clicked, this, &KZRecivePhoneViewController::priCheClick);
    m_privacyLbl = new QLabel(kAgree, row);
    m_privacyLbl->setGeometry(25, 2, 25, 15);
    m_privacyLbl->setFont(helvetica(12));
    m_privacyLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    KitFont::fitLine(m_privacyLbl);
    auto *link = new QPushButton(kAgreement, row);
    link->setObjectName(QStringLiteral("priWordBtn"));
    link->setGeometry(52, 3, 110, 15);
    link->setFont(helvetica(12));
    KitFont::fitLine(link);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: blue; "
                                       "text-align: left; padding: 0; }"
                                       "QPushButton:pressed { color: gray; }"));
    connect(link, &QPushButton::clicked, this, &KZRecivePhoneViewController::viewPrivacyInfo);
    m_priWordBtn = link;
}

void KZRecivePhoneViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(244, 244, 244));
}

// Active means the real button shows and both parts of the disabled overlay are hidden; setActive
// keeps all three in step.
bool KZRecivePhoneViewController::isSubmitActive() const
{
    return !m_submitBtn->isHidden() && m_submitImg->isHidden() && m_submitLbl->isHidden();
}

void KZRecivePhoneViewController::setActive(bool active)
{
    m_submitBtn->setHidden(!active);
    m_submitImg->setHidden(active);
    m_submitLbl->setHidden(active);
}

// Text that is too long is cut to kPhoneLength, written back, and false is returned. setText does
// not emit textEdited, so the button state is left as it was. Otherwise the button is active only
// at exactly kPhoneLength characters with the agreement ticked.
bool KZRecivePhoneViewController::shouldChangeCharacters(const QString &changed)
{
    if (changed.size() > kPhoneLength) {
        m_phoneNumField->setText(changed.left(kPhoneLength));
        return false;
    }
    setActive(changed.size() == kPhoneLength && m_isChoosed);
    return true;
}

// Unticking always disables the button. Ticking enables it only when the field already holds a
// full-length number.
void KZRecivePhoneViewController::priCheClick()
{
    if (m_isChoosed) {
        m_priCheBtn->setBackgroundImage(KitImage::imageNamed(QStringLiteral("selecter_no")));
        setActive(false);
        m_isChoosed = false;
        return;
    }
    if (m_phoneNumField->text().size() == kPhoneLength)
        setActive(true);
    m_priCheBtn->setBackgroundImage(KitImage::imageNamed(QStringLiteral("selecter_yes")));
    m_isChoosed = true;
}

void KZRecivePhoneViewController::viewPrivacyInfo()
{
    NavigationController *stack = navigationController();
    // Without a factory or a navigation stack, the tap is only logged. A factory that returns null
    // pushes nothing.
    if (!privacyFactory() || !stack) {
        KZLOG_INFO("{}", "no agreement page to show");
        return;
    }
    if (ViewController *page = privacyFactory()())
        stack->pushViewController(page, true);
}

bool KZRecivePhoneViewController::checkTel(const QString &text)
{
    if (text.isEmpty()) {
        showAlert(kEmptyPhone);
        return false;
    }
    // The pattern needs a leading 1 and exactly ten more digits over the whole text, and the loop
    // also rejects any non-ASCII character. Example: "13800138000" passes, while "2380013800"
    // fails with the wrong-number alert.
    static const QRegularExpression pattern(QStringLiteral("^1\\d{10}$"));
    // The whole text must match; \d stays ASCII as the platform expects.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (!ascii || !pattern.match(text).hasMatch()) {
        showAlert(kWrongPhone);
        return false;
    }
    return true;
}

// Focus is dropped first, so the field's text is final. A failed check has already shown its
// alert, and without a navigation stack nothing happens. The next page gets both flags and the
// number as typed.
void KZRecivePhoneViewController::nextBtnClip()
{
    resignResponder();
    const QString phone = m_phoneNumField->text();
    if (!checkTel(phone))
        return;
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    auto *next = new KZModifyPwdViewController;
    next->setIsRegister(m_isRegister);
    next->setPhoneNum(phone);
    next->setIsBind(m_isBind);
    stack->pushViewController(next, true);
}

void KZRecivePhoneViewController::back()
{
    NavigationController *stack = navigationController();
    // Outside binding, back just pops the page. While binding it asks first, and only button 0
    // pops the page and sends the log-off request.
    if (!m_isBind) {
        if (stack)
            stack->popViewController(true);
        return;
    }
    auto *alert = new AlertView(QString(), kBindQuestion, QStringLiteral("确定"), {QStringLiteral("取消")});
    QPointer<KZRecivePhoneViewController> self(this);
    // The QPointer covers the page being gone by the time the alert is answered.
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int index) {
        if (!self || index != 0)
            return;
        if (NavigationController *stack = self->navigationController())
            stack->popViewController(true);
        // Giving up the binding logs the provider's account off again.
        auto *logOff = new KZLogOffView;
        logOff->logoffRequest();
    });
    alert->show();
}

void KZRecivePhoneViewController::resignResponder()
{
    if (m_phoneNumField)
        m_phoneNumField->clearFocus();
}

// A press that reaches the page itself ends editing in the number field before the base class
// handles it.
void KZRecivePhoneViewController::mousePressEvent(QMouseEvent *event)
{
    resignResponder();
    KZBaseViewController::mousePressEvent(event);
}

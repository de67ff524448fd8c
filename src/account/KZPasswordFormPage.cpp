/*
 * Supplies the shared body of the password pages; a subclass calls buildForm once. buildForm makes
 * one row per placeholder, each with a password field and its own hidden keyboard, then the
 * confirm button, which ends editing and calls the subclass's sureBtnClip. Typed edits and
 * keyboard edits both pass through shouldChangeCharacters, which cuts a field back to the limit
 * given to buildForm. Theme colours are applied at the end of buildForm.
 */
#include "KZPasswordFormPage.h"

#include "KZAccountUi.h"
#include "KZCustomTextField.h"
#include "KZLoginViewController.h"
#include "NavigationController.h"
#include "RandomKeyBoardView.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QMouseEvent>

using namespace KZAccountUi;

KZPasswordFormPage::KZPasswordFormPage(QWidget *parent) : KZBaseViewController(parent) {}

// Each keyboard is deleted explicitly. A QPointer whose keyboard is already gone yields nullptr,
// and delete on nullptr does nothing.
KZPasswordFormPage::~KZPasswordFormPage()
{
    // A keyboard lies on the window while it is up.
    for (const QPointer<RandomKeyBoardView> &keyboard : m_keyboards)
        delete keyboard.data();
}

// Keyboards that are already destroyed appear as null entries, so the list keeps the same order
// and length as fields().
QList<RandomKeyBoardView *> KZPasswordFormPage::keyboards() const
{
    QList<RandomKeyBoardView *> list;
    for (const QPointer<RandomKeyBoardView> &keyboard : m_keyboards)
        list.append(keyboard.data());
    return list;
}

void KZPasswordFormPage::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (NavigationController *stack = navigationController())
        stack->setNavigationBarHidden(false);
}

void KZPasswordFormPage::buildForm(const QString &title, const QList<int> &rowTops, const QStringList &placeholders,
                                   int buttonTop, const QString &buttonTitle, int fieldLimit)
{
    // The limit is stored before any field exists, because both edit paths read it.
    m_fieldLimit = fieldLimit;
    if (myNavTitle())
        myNavTitle()->setText(title);
    setBackButton(this, [this] { back(); });

    for (int i = 0; i < placeholders.size(); ++i) {
        auto *row = new QLabel(this);
        row->setObjectName(QStringLiteral("pwdRow%1").arg(i));
        // rowTops.value gives 0 for an index past the list's end, so a short list puts the extra
        // rows at the top.
        row->setGeometry(16, rowTops.value(i), 288, 43);
        row->setScaledContents(true);
        row->setPixmap(themed(QStringLiteral("login_textfield_bg")));
        auto *lock = new QLabel(row);
        lock->setGeometry(12, 13, 16, 16);
        lock->setScaledContents(true);
        lock->setPixmap(themed(QStringLiteral("login_pwd_icon")));
        auto *field = new KZCustomTextField(QRect(38, 9, 250, 25), row);
        field->setObjectName(QStringLiteral("pwdField%1").arg(i));
        field->setIsMainWidth(true);
        QFont font = helvetica(14);
        field->setFont(font);
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(placeholders.at(i));
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                   Qt::ImhNoPredictiveText);
        connect(field, &QLineEdit::textEdited, this,
                [this, field](const QString &changed) { shouldChangeCharacters(field, changed); });
        connect(field, &QLineEdit::returnPressed, this, &KZPasswordFormPage::resignResponder);

        // Each field gets its own keyboard, kept hidden here; setTextInput ties the keyboard to
        // that field.
        auto *keyboard = new RandomKeyBoardView(this);
        keyboard->hide();
        keyboard->setTextInput(field);
        // The keyboard proposes replacing `length` characters at `location`, so the result is
        // built on a copy of the text and checked like a typed edit. A location outside 0..size is
        // refused. Example: text "abc", location 1, length 1 and text "xy" give "axyc".
        keyboard->setShouldChangeCharacters([this](QLineEdit *edited, int location, int length, const QString &text) {
            QString changed = edited->text();
            if (location < 0 || location > changed.size())
                return false;
            return shouldChangeCharacters(static_cast<KZCustomTextField *>(edited),
                                          changed.replace(location, length, text));
        });
        keyboard->setShouldReturn([this](QLineEdit *) {
            resignResponder();
            return true;
        });
        m_fields.append(field);
        m_keyboards.append(keyboard);
    }

    m_sureBtn = new KZImageButton(this);
    m_sureBtn->setObjectName(QStringLiteral("sureBtn"));
    m_sureBtn->setGeometry(16, buttonTop, 288, 43);
    m_sureBtn->setText(buttonTitle);
    m_sureBtn->setFont(helvetica(16));
    m_sureBtn->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                  themed(QStringLiteral("setting_large_focus")));
    connect(m_sureBtn, &QAbstractButton::clicked, this, [this] {
        resignResponder();
        sureBtnClip();
    });
    setUIColorForTheme(currentThemeKey());
}

// Returns true when the edit fits. Longer text is cut to its first m_fieldLimit characters,
// written back, and false is returned. With a limit of 20, a 23-character paste keeps characters 1
// to 20.
bool KZPasswordFormPage::shouldChangeCharacters(KZCustomTextField *field, const QString &changed)
{
    if (changed.size() <= m_fieldLimit)
        return true;
    field->setText(changed.left(m_fieldLimit));
    return false;
}

void KZPasswordFormPage::setUIColorForTheme(const QString &themeKey)
{
    // Only the green theme key changes the colours; every other key gets the white look.
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(Qt::white));
    for (KZCustomTextField *field : m_fields)
        setTextColour(field, green ? QColor(11, 126, 129) : QColor(51, 51, 51));
    if (m_sureBtn)
        m_sureBtn->setTitleColour(green ? QColor(232, 246, 247) : QColor(Qt::white));
}

void KZPasswordFormPage::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

void KZPasswordFormPage::resignResponder()
{
    for (KZCustomTextField *field : m_fields)
        field->clearFocus();
}

// A press that reaches the page itself ends editing in every field before the base class handles
// it.
void KZPasswordFormPage::mousePressEvent(QMouseEvent *event)
{
    resignResponder();
    KZBaseViewController::mousePressEvent(event);
}

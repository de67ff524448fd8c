/*
 * Builds a fixed-size keyboard of absolutely placed buttons that types into one watched line edit.
 * setTextInput installs an event filter on the field: gaining focus reshuffles and shows the
 * keyboard at the bottom of the field's window, and losing focus or hiding the field hides it.
 * Each character key carries its character in a property that characterPressed reads, and typing
 * or deleting first asks the optional change rule. Three flags record the letter or number page,
 * the first or second symbol page, and caps; the switch methods flip them along with button
 * visibility.
 */
#include "RandomKeyBoardView.h"

#include "KitImage.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QEvent>
#include <QFocusEvent>
#include <QRandomGenerator>

namespace {

// Texts of the page.
const QString kSpace = QStringLiteral("空格");
const QString kDone = QStringLiteral("完成");

const QColor kFunctionKeyColor(193, 195, 199);
const QColor kUppercaseColor(52, 52, 52);
constexpr const char *kCharacterProperty = "character";

// Makes one single-character string per QChar, which gives one key per character.
QStringList split(const QString &chars)
{
    QStringList list;
    for (const QChar c : chars)
        list.append(QString(c));
    return list;
}

// Bundle artwork first, the theme's drawing otherwise.
QPixmap keyImage(const QString &name)
{
    const QPixmap image = KitImage::imageNamed(name);
    return image.isNull() ? ThemeManager::sharedInstance().imageWithImageName(name) : image;
}

} // namespace

// Each list is built once on first call and then shared by reference.
const QStringList &RandomKeyBoardView::letters()
{
    static const QStringList list = split(QStringLiteral("qwertyuiopasdfghjklzxcvbnm"));
    return list;
}

const QStringList &RandomKeyBoardView::digits()
{
    static const QStringList list = split(QStringLiteral("1234567890"));
    return list;
}

const QStringList &RandomKeyBoardView::symbolsA()
{
    static const QStringList list = split(QStringLiteral("-/:;()$&@\""));
    return list;
}

const QStringList &RandomKeyBoardView::symbolsB()
{
    // Twenty characters, so the second symbol page fills all 20 keys of the two upper rows.
    static const QStringList list = split(QStringLiteral("[]{}#%^*+=_\\|~<>\u20ac\u00a3\u00a5\u00b7"));
    return list;
}

const QStringList &RandomKeyBoardView::punctuation()
{
    static const QStringList list = split(QStringLiteral(".,?!'"));
    return list;
}

qreal RandomKeyBoardView::keyboardHeight(qreal screenWidth)
{
    return screenWidth * 216 / 320;
}

RandomKeyBoardView::RandomKeyBoardView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("randomKeyBoardView"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(229, 229, 231));
    setPalette(background);

    // For a width of 320: h is 216, key height r is 39, letter width kw is 26, side key width sw
    // is 36 and wide key ww is 74. Rows start at y 12, 66, 120 and 174, which leaves 15 pixels
    // between rows.
    const qreal w = MainWindow::kWidth;
    const qreal h = keyboardHeight(w);
    const qreal r = (h - 60) / 4;
    const qreal kw = (w - 60) / 10;
    const qreal sw = (w - 68) / 7;
    const qreal ww = (w - 18) * 74 / 302;
    const qreal y1 = 12, y2 = r + 27, y3 = h - 18 - 2 * r, y4 = h - 3 - r;
    setFixedSize(qRound(w), qRound(h));

    initCharacter();
    // Letter rows hold 10, 9 and 7 keys spaced 6 pixels apart. At width 320 the first row spans 3
    // to 317, the second is inset to 19 to 301, and the third starts at 51, after the caps key.
    for (int i = 0; i < 26; ++i) {
        QRectF frame;
        if (i < 10)
            frame = QRectF(3 + i * (kw + 6), y1, kw, r);
        else if (i < 19)
            frame = QRectF(19 + (i - 10) * (kw + 6), y2, kw, r);
        else
            frame = QRectF(sw + 15 + (i - 19) * (kw + 6), y3, kw, r);
        m_letterBtnArray.append(creatButtonWithFrame(frame, false));
    }
    // Digits reuse the slots of the first letter row and symbols those of the second. They overlay
    // the letters and are shown only on the number page.
    for (int i = 0; i < 10; ++i)
        m_numberBtnArray.append(creatButtonWithFrame(QRectF(3 + i * (kw + 6), y1, kw, r), false));
    for (int i = 0; i < 10; ++i)
        m_symbolBtnArray.append(creatButtonWithFrame(QRectF(3 + i * (kw + 6), y2, kw, r), false));
    // Digits come first, so indices 0 to 9 are the top row and 10 to 19 the second. switchSymbol
    // relies on this order when it loads the 20 second-page symbols.
    m_numAndSymBtnArray = m_numberBtnArray + m_symbolBtnArray;
    for (int i = 0; i < 5; ++i)
        m_punctuationBtnArray.append(creatButtonWithFrame(QRectF(sw + 22 + i * (sw + 6), y3, sw, r), false));
    // One handler reads whatever character the button carries now, so changing a page only
    // rewrites properties, not connections.
    for (QPushButton *button : m_letterBtnArray + m_numAndSymBtnArray + m_punctuationBtnArray)
        connect(button, &QPushButton::clicked, this, [this, button] { characterPressed(button); });

    // Caps lock and the symbol-page key share one frame; switchBoard shows only one of them at a
    // time.
    m_capsLockBtn = creatButtonWithFrame(QRectF(3, y3, sw, r), true);
    m_capsLockBtn->setObjectName(QStringLiteral("capsLockBtn"));
    m_changeSymbolBtn = creatButtonWithFrame(QRectF(3, y3, sw, r), true);
    m_changeSymbolBtn->setObjectName(QStringLiteral("changeSymbolBtn"));
    m_deleteBtn = creatButtonWithFrame(QRectF(w - 3 - sw, y3, sw, r), true);
    m_deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    m_deleteBtn->setIcon(QIcon(keyImage(QStringLiteral("deleteChar"))));
    m_changeBoardBtn = creatButtonWithFrame(QRectF(3, y4, ww, r), true);
    m_changeBoardBtn->setObjectName(QStringLiteral("changeBoardBtn"));
    m_spaceBtn = creatButtonWithFrame(QRectF(ww + 9, y4, (w - 18) * 154 / 302, r), false);
    m_spaceBtn->setObjectName(QStringLiteral("spaceBtn"));
    m_spaceBtn->setText(kSpace);
    m_returnBtn = creatButtonWithFrame(QRectF(w - 3 - ww, y4, ww, r), true);
    m_returnBtn->setObjectName(QStringLiteral("returnBtn"));
    m_returnBtn->setText(kDone);
    for (QPushButton *key : {m_capsLockBtn, m_deleteBtn})
        key->setIconSize(QSize(qRound(sw * 0.6), qRound(r * 0.6)));

    connect(m_capsLockBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnCapsLock);
    connect(m_changeSymbolBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnchangeSymbol);
    connect(m_deleteBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnDeleteChar);
    connect(m_changeBoardBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnChangeBoard);
    connect(m_spaceBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnSpace);
    connect(m_returnBtn, &QPushButton::clicked, this, &RandomKeyBoardView::btnReturn);

    // Loads the first shuffle and the letter page. The keyboard then stays hidden until its field
    // gains focus.
    resetKeyBoardCharacter();
    hide();
}

RandomKeyBoardView::~RandomKeyBoardView() = default;

void RandomKeyBoardView::initCharacter()
{
    m_letterArr = letters();
    m_upperLetterArr = uppercaseArray(m_letterArr);
    m_numberArr = randomizedArray(digits());
    m_symbolArrA = randomizedArray(symbolsA());
    m_symbolArrB = randomizedArray(symbolsB());
}

QStringList RandomKeyBoardView::randomizedArray(const QStringList &array)
{
    // The system generator: key places must not be guessable from the time.
    QStringList shuffled = array;
    QRandomGenerator *generator = QRandomGenerator::system();
    // Walks down from the last index and swaps each item with one drawn from 0 to i inclusive, so
    // every order is equally likely. Lists of zero or one item come back unchanged.
    for (qsizetype i = shuffled.size() - 1; i >= 1; --i) {
        const qsizetype j = qsizetype(generator->bounded(quint32(i + 1)));
        shuffled.swapItemsAt(i, j);
    }
    return shuffled;
}

QStringList RandomKeyBoardView::uppercaseArray(const QStringList &array)
{
    QStringList upper;
    for (const QString &text : array)
        upper.append(text.toUpper());
    return upper;
}

QPushButton *RandomKeyBoardView::creatButtonWithFrame(const QRectF &frame, bool functionKey)
{
    auto *button = new QPushButton(this);
    // If a key took focus, the field would get a focus-out with a mouse reason and the filter
    // would hide the keyboard.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(frame.toRect());
    QFont font = button->font();
    font.setPixelSize(15);
    button->setFont(font);
    styleKey(button, functionKey ? kFunctionKeyColor : QColor(Qt::white));
    return button;
}

void RandomKeyBoardView::styleKey(QPushButton *button, const QColor &background)
{
    // Replaces the whole style sheet; switchCapsLock uses this to recolour the caps key.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black; border-radius: 6px;"
                                         " border: 1px solid rgba(0, 0, 0, 77); padding: 0px; }"
                                         "QPushButton:pressed { background-color: rgb(133, 133, 133); }")
                              .arg(background.name()));
}

void RandomKeyBoardView::loadCharWithCharArray(const QStringList &chars, const QList<QPushButton *> &buttons)
{
    // Stops at the shorter list, so any extra buttons keep their old character.
    for (qsizetype i = 0; i < chars.size() && i < buttons.size(); ++i) {
        // The title would take "&" for a shortcut mark; the key types the character.
        buttons[i]->setProperty(kCharacterProperty, chars[i]);
        buttons[i]->setText(QString(chars[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

void RandomKeyBoardView::loadCharaterOnBtn()
{
    loadCharWithCharArray(m_isUppercase ? m_upperLetterArr : m_letterArr, m_letterBtnArray);
    loadCharWithCharArray(m_numberArr, m_numberBtnArray);
    loadCharWithCharArray(m_symbolArrA, m_symbolBtnArray);
    loadCharWithCharArray(punctuation(), m_punctuationBtnArray);
}

void RandomKeyBoardView::resetKeyBoardCharacter()
{
    // Draws new orders for the digits and symbols, then resets all three flags to the lower-case
    // letter page before loading titles and visibility.
    initCharacter();
    m_isLetterBoard = true;
    m_isNumberBoard = true;
    m_isUppercase = false;
    loadCharaterOnBtn();
    for (QPushButton *key : std::as_const(m_letterBtnArray))
        key->show();
    for (QPushButton *key : m_numAndSymBtnArray + m_punctuationBtnArray)
        key->hide();
    m_capsLockBtn->show();
    m_changeSymbolBtn->hide();
    m_capsLockBtn->setIcon(QIcon(keyImage(QStringLiteral("capsLock"))));
    styleKey(m_capsLockBtn, kFunctionKeyColor);
    m_changeBoardBtn->setText(QStringLiteral("#+123"));
    m_changeSymbolBtn->setText(QStringLiteral("#+="));
}

void RandomKeyBoardView::setTextInput(QLineEdit *textInput)
{
    // Detaches from the previous field so its focus no longer drives this keyboard. The QPointer
    // member becomes null if a field is destroyed.
    if (m_textInput)
        m_textInput->removeEventFilter(this);
    m_textInput = textInput;
    // A tap on a key leaves the focus in the field, as a separate keyboard would.
    setFocusProxy(textInput);
    if (textInput) {
        textInput->installEventFilter(this);
        // A field that already has focus will send no FocusIn, so the keyboard is shown now.
        if (textInput->hasFocus())
            showOnWindow();
    }
}

bool RandomKeyBoardView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_textInput) {
        if (event->type() == QEvent::FocusIn) {
            // The window coming back is no new editing: the keys stay put.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                resetKeyBoardCharacter();
            showOnWindow();
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Window deactivation or a popup keeps the keyboard up, matching the focus-in rule.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                hide();
        } else if (event->type() == QEvent::Hide) {
            hide();
        }
    }
    // Events are only observed, never consumed, so the field still handles its own focus and hide.
    return QWidget::eventFilter(watched, event);
}

void RandomKeyBoardView::showOnWindow()
{
    QWidget *window = m_textInput ? m_textInput->window() : nullptr;
    if (!window)
        return;
    // Reparenting hides a widget in Qt, which is why show follows. The keyboard lives in the
    // field's top-level window so it can cover the bottom of the page.
    if (parentWidget() != window)
        setParent(window);
    // Bottom-aligned: in a window 568 high, a keyboard 216 high sits at y 352. raise keeps it
    // above its siblings.
    move(0, window->height() - height());
    show();
    raise();
}

bool RandomKeyBoardView::limitText(QLineEdit *field, int location, int length, const QString &text, int maxLength)
{
    if (!field)
        return false;
    QString changed = field->text();
    // A location outside the text refuses the change and leaves the field untouched.
    if (location < 0 || location > changed.size())
        return false;
    changed.replace(location, length, text);
    // With maxLength 20, inserting "ab" at 19 into a 19-character text gives 21 characters. The
    // field is set to the first 20, the old text plus "a", and false stops the caller from adding
    // more.
    if (changed.size() <= maxLength)
        return true;
    field->setText(changed.left(maxLength));
    return false;
}

RandomKeyBoardView::ShouldChange RandomKeyBoardView::lengthLimit(int maxLength)
{
    return [maxLength](QLineEdit *field, int location, int length, const QString &text) {
        return limitText(field, location, length, text, maxLength);
    };
}

void RandomKeyBoardView::insertText(const QString &text)
{
    if (!m_textInput)
        return;
    // Asks the rule about an insert at the end of the text that replaces nothing.
    if (m_shouldChange && !m_shouldChange(m_textInput, int(m_textInput->text().size()), 0, text))
        return;
    m_textInput->insert(text);
}

void RandomKeyBoardView::characterPressed(QPushButton *button)
{
    // Reads the raw character from the property, not the title, which has "&" doubled.
    insertText(button->property(kCharacterProperty).toString());
}

void RandomKeyBoardView::btnSpace()
{
    insertText(QStringLiteral(" "));
}

void RandomKeyBoardView::btnDeleteChar()
{
    if (!m_textInput || m_textInput->text().isEmpty())
        return;
    const int length = int(m_textInput->text().size());
    // An empty field returns earlier without asking; here the rule is asked about removing the
    // last character.
    if (m_shouldChange && !m_shouldChange(m_textInput, length - 1, 1, QString()))
        return;
    m_textInput->backspace();
}

void RandomKeyBoardView::btnReturn()
{
    if (m_textInput && m_shouldReturn)
        m_shouldReturn(m_textInput);
}

void RandomKeyBoardView::btnChangeBoard()
{
    switchBoard();
}

void RandomKeyBoardView::btnCapsLock()
{
    switchCapsLock();
}

void RandomKeyBoardView::btnchangeSymbol()
{
    switchSymbol();
}

void RandomKeyBoardView::switchBoard()
{
    // Leaving the letters forces lower case, and returning to them resets the number page to
    // digits and the first symbols, so each side reopens in its default state. The flag flips
    // last, after the branch has read it.
    if (m_isLetterBoard) {
        for (QPushButton *key : std::as_const(m_letterBtnArray))
            key->hide();
        for (QPushButton *key : m_numAndSymBtnArray + m_punctuationBtnArray)
            key->show();
        m_capsLockBtn->hide();
        m_changeSymbolBtn->show();
        m_changeBoardBtn->setText(QStringLiteral("ABC"));
        if (m_isUppercase)
            switchCapsLock();
    } else {
        for (QPushButton *key : std::as_const(m_letterBtnArray))
            key->show();
        for (QPushButton *key : m_numAndSymBtnArray + m_punctuationBtnArray)
            key->hide();
        m_capsLockBtn->show();
        m_changeSymbolBtn->hide();
        m_changeBoardBtn->setText(QStringLiteral("#+123"));
        if (!m_isNumberBoard)
            switchSymbol();
    }
    m_isLetterBoard = !m_isLetterBoard;
}

void RandomKeyBoardView::switchSymbol()
{
    if (m_isNumberBoard) {
        // Fills all 20 digit and symbol keys; the punctuation row is left as it is.
        loadCharWithCharArray(m_symbolArrB, m_numAndSymBtnArray);
        m_changeSymbolBtn->setText(QStringLiteral("123"));
    } else {
        // Restores each half from its own stored shuffle, so the digit order is the same as before
        // the symbol page.
        loadCharWithCharArray(m_numberArr, m_numberBtnArray);
        loadCharWithCharArray(m_symbolArrA, m_symbolBtnArray);
        m_changeSymbolBtn->setText(QStringLiteral("#+="));
    }
    m_isNumberBoard = !m_isNumberBoard;
}

void RandomKeyBoardView::switchCapsLock()
{
    // Both letter lists have the same order, so switching case changes titles but no key moves.
    if (m_isUppercase) {
        loadCharWithCharArray(m_letterArr, m_letterBtnArray);
        m_capsLockBtn->setIcon(QIcon(keyImage(QStringLiteral("capsLock"))));
        styleKey(m_capsLockBtn, kFunctionKeyColor);
    } else {
        loadCharWithCharArray(m_upperLetterArr, m_letterBtnArray);
        m_capsLockBtn->setIcon(QIcon(keyImage(QStringLiteral("capsLockUpper"))));
        styleKey(m_capsLockBtn, kUppercaseColor);
    }
    m_isUppercase = !m_isUppercase;
}

#pragma once

#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

// The app's own keyboard for password fields. It takes the place of the
// system keyboard while its field has focus, types into the field, and shows
// the digits and symbols in a new random order each time the field gains
// focus, so the places of the keys pressed do not repeat. Letters keep the
// usual order.
class RandomKeyBoardView : public QWidget {
    Q_OBJECT
public:
    // The page's answer to "may the characters at (location, length) be
    // replaced by the text?"; false leaves the field as it is.
    using ShouldChange = std::function<bool(QLineEdit *field, int location, int length, const QString &text)>;
    using ShouldReturn = std::function<bool(QLineEdit *field)>;

    // Field limits of the pages that use the keyboard.
    static constexpr int kLoginFieldLimit = 20;
    static constexpr int kCaptchaFieldLimit = 10;
    static constexpr int kNewPasswordLimit = 12;
    static constexpr int kChangePasswordLimit = 20;

    explicit RandomKeyBoardView(QWidget *parent = nullptr);
    ~RandomKeyBoardView() override;

    // Keyboard height for a screen width: W x 216 / 320.
    static qreal keyboardHeight(qreal screenWidth);

    // Makes the keyboard the field's input view.
    void setTextInput(QLineEdit *textInput);
    QLineEdit *textInput() const { return m_textInput; }

    void setShouldChangeCharacters(ShouldChange rule) { m_shouldChange = std::move(rule); }
    void setShouldReturn(ShouldReturn rule) { m_shouldReturn = std::move(rule); }

    // A change rule that keeps a field to maxLength characters by cutting the
    // text itself and answering false once the change would pass the limit.
    static ShouldChange lengthLimit(int maxLength);
    static bool limitText(QLineEdit *field, int location, int length, const QString &text, int maxLength);

    // Shuffles the digits and symbols again and returns to lower-case letters.
    void resetKeyBoardCharacter();

    // Key actions.
    void characterPressed(QPushButton *button);
    void btnSpace();
    void btnDeleteChar();
    void btnReturn();
    void btnChangeBoard();
    void btnCapsLock();
    void btnchangeSymbol();

    void switchBoard();
    void switchSymbol();
    void switchCapsLock();

    // The shuffle: every element stays, in a new random order.
    static QStringList randomizedArray(const QStringList &array);
    static QStringList uppercaseArray(const QStringList &array);

    static const QStringList &letters();
    static const QStringList &digits();
    static const QStringList &symbolsA();
    static const QStringList &symbolsB();
    static const QStringList &punctuation();

    bool isLetterBoard() const { return m_isLetterBoard; }
    bool isNumberBoard() const { return m_isNumberBoard; }
    bool isUppercase() const { return m_isUppercase; }
    QStringList numberArr() const { return m_numberArr; }
    QStringList symbolArrA() const { return m_symbolArrA; }
    QStringList symbolArrB() const { return m_symbolArrB; }

    const QList<QPushButton *> &letterBtnArray() const { return m_letterBtnArray; }
    const QList<QPushButton *> &numberBtnArray() const { return m_numberBtnArray; }
    const QList<QPushButton *> &symbolBtnArray() const { return m_symbolBtnArray; }
    const QList<QPushButton *> &numAndSymBtnArray() const { return m_numAndSymBtnArray; }
    const QList<QPushButton *> &punctuationBtnArray() const { return m_punctuationBtnArray; }
    QPushButton *returnBtn() const { return m_returnBtn; }
    QPushButton *spaceBtn() const { return m_spaceBtn; }
    QPushButton *changeBoardBtn() const { return m_changeBoardBtn; }
    QPushButton *deleteBtn() const { return m_deleteBtn; }
    QPushButton *capsLockBtn() const { return m_capsLockBtn; }
    QPushButton *changeSymbolBtn() const { return m_changeSymbolBtn; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initCharacter();
    void loadCharaterOnBtn();
    static void loadCharWithCharArray(const QStringList &chars, const QList<QPushButton *> &buttons);
    QPushButton *creatButtonWithFrame(const QRectF &frame, bool functionKey);
    void styleKey(QPushButton *button, const QColor &background);
    void insertText(const QString &text);
    void showOnWindow();

    QStringList m_letterArr;
    QStringList m_upperLetterArr;
    QStringList m_numberArr;
    QStringList m_symbolArrA;
    QStringList m_symbolArrB;

    QList<QPushButton *> m_letterBtnArray;
    QList<QPushButton *> m_numberBtnArray;
    QList<QPushButton *> m_symbolBtnArray;
    QList<QPushButton *> m_numAndSymBtnArray;
    QList<QPushButton *> m_punctuationBtnArray;
    QPushButton *m_returnBtn = nullptr;
    QPushButton *m_spaceBtn = nullptr;
    QPushButton *m_changeBoardBtn = nullptr;
    QPushButton *m_deleteBtn = nullptr;
    QPushButton *m_capsLockBtn = nullptr;
    QPushButton *m_changeSymbolBtn = nullptr;

    bool m_isLetterBoard = true;
    bool m_isNumberBoard = true;
    bool m_isUppercase = false;

    QPointer<QLineEdit> m_textInput;
    ShouldChange m_shouldChange;
    ShouldReturn m_shouldReturn;
};

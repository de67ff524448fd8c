/*
 * Drives the shuffled on-screen keyboard attached to a password field in a main window and checks
 * its layout, its reshuffle on focus, board switching, typing, and the hooks that approve changes
 * and returns. The fixture builds two line edits so focus can leave the field and come back.
 * focusField makes that round trip, which is what shows and reshuffles the keyboard. Keys are
 * reached through the view's button arrays, and letterKey finds a letter by its place in the fixed
 * letters list. Tests press keys through TestKit::click, then read the field's text or the
 * keyboard's state.
 */
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "RandomKeyBoardView.h"
#include "TestKit.h"
#include "ThemeManager.h"

#include <QDir>
#include <QLineEdit>
#include <QSet>

#include <memory>

namespace {

// Reads each button's "character" property rather than its label, in array order, so comparing the
// result checks both which characters sit on the keys and where they sit.
QStringList titles(const QList<QPushButton *> &keys)
{
    QStringList list;
    for (QPushButton *key : keys)
        list.append(key->property("character").toString());
    return list;
}

// Takes the list by value and sorts the copy, so two sorted lists compare equal when they hold the
// same characters in any shuffled order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A password field with its keyboard in the application window.
class KeyboardTest : public FreshHomeTest {
protected:
    // The theme is set before the window is built. Both line edits are children of the window and
    // go with it. The keyboard has no parent and is only handed the field, so it is deleted on its
    // own in TearDown.
    void SetUp() override
    {
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        window = std::make_unique<MainWindow>();
        field = new QLineEdit(window.get());
        field->setGeometry(20, 100, 280, 40);
        other = new QLineEdit(window.get());
        other->setGeometry(20, 160, 280, 40);
        keyboard = new RandomKeyBoardView;
        keyboard->setTextInput(field);
        window->show();
        window->activateWindow();
    }
    void TearDown() override
    {
        // The keyboard goes first, while the field it was given still exists, then the window with
        // both line edits.
        delete keyboard;
        window.reset();
    }

    // Moving focus to the other field and back, with events processed after each step, gives field
    // a fresh focus-in on every call. The keyboard shows and reshuffles on that, and hides again
    // when other takes focus.
    void focusField()
    {
        other->setFocus();
        TestKit::processEvents();
        field->setFocus();
        TestKit::processEvents();
    }
    void press(QPushButton *key) { TestKit::click(key); }
    QPushButton *letterKey(const QString &letter)
    {
        // Looks the lowercased letter up in the fixed letters list and takes the button at that
        // index. This relies on the letter array never being shuffled, which the focus test
        // checks. A character not in the list gives index -1.
        return keyboard->letterBtnArray().at(RandomKeyBoardView::letters().indexOf(letter.toLower()));
    }
    void shot(const QString &name)
    {
        // Both checks carry the screenshot name, so a failure says which board was being captured.
        // isBlank rejects a grab that came out empty.
        EXPECT_TRUE(keyboard->isVisible()) << name.toStdString();
        EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), name))) << name.toStdString();
    }

    std::unique_ptr<MainWindow> window;
    QLineEdit *field = nullptr;
    QLineEdit *other = nullptr;
    RandomKeyBoardView *keyboard = nullptr;
};

} // namespace

// Frames are in the keyboard's own coordinates on its 320 by 216 size. Rows start at y 12, 66, 120
// and 174, and every key is 39 high. Letter keys are 26 wide on a 32 pixel pitch, so q is at x 3
// and p, the tenth, at 3 + 9*32 = 291. The third row starts with z at 51, so m, its seventh key,
// is at 51 + 6*32 = 243. The bottom row packs 74 + 154 + 74 with 6 pixel gaps from x 3 to 317.
TEST_F(KeyboardTest, GeometryOnTheReferenceScreen)
{
    EXPECT_EQ(keyboard->size(), QSize(320, 216));
    // Caps and the change-symbol key share one frame, and digits share the first letter's frame,
    // because only one board's keys are visible at a time.
    const struct {
        const char *name;
        QPushButton *key;
        QRect frame;
    } cases[] = {
        {.name = "q", .key = keyboard->letterBtnArray().at(0), .frame = QRect(3, 12, 26, 39)},
        {.name = "p", .key = keyboard->letterBtnArray().at(9), .frame = QRect(291, 12, 26, 39)},
        {.name = "a", .key = keyboard->letterBtnArray().at(10), .frame = QRect(19, 66, 26, 39)},
        {.name = "z", .key = keyboard->letterBtnArray().at(19), .frame = QRect(51, 120, 26, 39)},
        {.name = "m", .key = keyboard->letterBtnArray().at(25), .frame = QRect(243, 120, 26, 39)},
        {.name = "digit 1st", .key = keyboard->numberBtnArray().at(0), .frame = QRect(3, 12, 26, 39)},
        {.name = "symbol 10th", .key = keyboard->symbolBtnArray().at(9), .frame = QRect(291, 66, 26, 39)},
        {.name = "punctuation 1st", .key = keyboard->punctuationBtnArray().at(0), .frame = QRect(58, 120, 36, 39)},
        {.name = "punctuation 5th", .key = keyboard->punctuationBtnArray().at(4), .frame = QRect(226, 120, 36, 39)},
        {.name = "caps", .key = keyboard->capsLockBtn(), .frame = QRect(3, 120, 36, 39)},
        {.name = "change symbols", .key = keyboard->changeSymbolBtn(), .frame = QRect(3, 120, 36, 39)},
        {.name = "delete", .key = keyboard->deleteBtn(), .frame = QRect(281, 120, 36, 39)},
        {.name = "change board", .key = keyboard->changeBoardBtn(), .frame = QRect(3, 174, 74, 39)},
        {.name = "space", .key = keyboard->spaceBtn(), .frame = QRect(83, 174, 154, 39)},
        {.name = "return", .key = keyboard->returnBtn(), .frame = QRect(243, 174, 74, 39)},
    };
    // Each mismatch is reported with the case's name.
    for (const auto &c : cases)
        EXPECT_EQ(c.key->geometry(), c.frame) << c.name;
}

// Six focus rounds. Each must show the keyboard docked at the window's bottom on the lowercase
// letter board, with letters and punctuation in their fixed order. Digits and both symbol sets
// only need to hold the same characters. Each round's orders are joined into strings and gathered
// in sets, so the test can tell whether any reshuffle took place.
TEST_F(KeyboardTest, FocusShowsItAndReshufflesDigitsAndSymbolsButNotLetters)
{
    QSet<QString> digitOrders, symbolOrders;
    for (int i = 0; i < 6; ++i) {
        focusField();
        ASSERT_TRUE(keyboard->isVisible());
        // Flush with the bottom edge: y is the window height minus the keyboard's 216.
        EXPECT_EQ(keyboard->geometry(), QRect(0, MainWindow::kHeight - 216, 320, 216));
        EXPECT_TRUE(keyboard->isLetterBoard());
        EXPECT_FALSE(keyboard->isUppercase());
        EXPECT_EQ(titles(keyboard->letterBtnArray()), RandomKeyBoardView::letters());
        EXPECT_EQ(sorted(titles(keyboard->numberBtnArray())), sorted(RandomKeyBoardView::digits()));
        EXPECT_EQ(sorted(titles(keyboard->symbolBtnArray())), sorted(RandomKeyBoardView::symbolsA()));
        // The second symbol set has no buttons of its own; its order is read from symbolArrB, and
        // it shows later on the shared number-and-symbol buttons.
        EXPECT_EQ(sorted(keyboard->symbolArrB()), sorted(RandomKeyBoardView::symbolsB()));
        EXPECT_EQ(titles(keyboard->punctuationBtnArray()), RandomKeyBoardView::punctuation());
        digitOrders.insert(titles(keyboard->numberBtnArray()).join(QString()));
        // Both symbol pages are folded into one string, so a reshuffle of either page counts as a
        // new order.
        symbolOrders.insert(titles(keyboard->symbolBtnArray()).join(QString()) +
                            keyboard->symbolArrB().join(QString()));
    }
    // Six shuffles of ten keys that all agree would be a broken shuffle.
    EXPECT_GT(digitOrders.size(), 1);
    EXPECT_GT(symbolOrders.size(), 1);
    // Pins the second symbol set at twenty characters.
    EXPECT_EQ(RandomKeyBoardView::symbolsB().size(), 20);
    // Taking focus away from the field must hide the keyboard.
    other->setFocus();
    TestKit::processEvents();
    EXPECT_FALSE(keyboard->isVisible());
}

// Walks the boards as a user would: lowercase letters, caps, the number board, the second symbol
// page, letters, then numbers again. Entering the number board drops uppercase, so q reads
// lowercase when the letters come back. The change-board label names the board it leads to, and
// the change-symbol label names the page it leads to. The last press must land on the digits and
// first symbol page, not the second page shown before.
TEST_F(KeyboardTest, BoardsSwitchBackToDigitsAndLowerCase)
{
    focusField();
    shot(QStringLiteral("keyboard_letters"));
    press(keyboard->capsLockBtn());
    EXPECT_EQ(letterKey(QStringLiteral("q"))->text(), QStringLiteral("Q"));
    shot(QStringLiteral("keyboard_upper"));
    press(keyboard->changeBoardBtn());
    EXPECT_EQ(keyboard->changeBoardBtn()->text(), QStringLiteral("ABC"));
    EXPECT_FALSE(keyboard->isUppercase());
    EXPECT_TRUE(keyboard->numberBtnArray().first()->isVisible());
    EXPECT_FALSE(keyboard->letterBtnArray().first()->isVisible());
    EXPECT_FALSE(keyboard->capsLockBtn()->isVisible());
    EXPECT_EQ(keyboard->changeSymbolBtn()->text(), QStringLiteral("#+="));
    shot(QStringLiteral("keyboard_digits"));
    press(keyboard->changeSymbolBtn());
    EXPECT_EQ(titles(keyboard->numAndSymBtnArray()), keyboard->symbolArrB());
    EXPECT_EQ(keyboard->changeSymbolBtn()->text(), QStringLiteral("123"));
    shot(QStringLiteral("keyboard_symbols"));
    press(keyboard->changeBoardBtn());
    EXPECT_EQ(keyboard->changeBoardBtn()->text(), QStringLiteral("#+123"));
    EXPECT_EQ(letterKey(QStringLiteral("q"))->text(), QStringLiteral("q"));
    press(keyboard->changeBoardBtn());
    EXPECT_TRUE(keyboard->isNumberBoard());
    EXPECT_EQ(titles(keyboard->numberBtnArray()), keyboard->numberArr());
    EXPECT_EQ(titles(keyboard->symbolBtnArray()), keyboard->symbolArrA());
}

TEST_F(KeyboardTest, KeysTypeIntoTheFieldWithinItsLimit)
{
    // The new-password length rule is installed before focusing, so every press below is asked
    // against that limit.
    keyboard->setShouldChangeCharacters(RandomKeyBoardView::lengthLimit(RandomKeyBoardView::kNewPasswordLimit));
    focusField();
    // Delete on an empty field does nothing.
    press(keyboard->deleteBtn());
    EXPECT_EQ(field->text(), QString());
    // Caps is toggled on for the a and off again for the b. The change-board key then leads to the
    // number board, where the & key is found by its place in the shuffled first symbol set.
    // Together with space and the fifth punctuation key, this gives "Ab &'". It also shows that
    // switching boards keeps the typed text.
    press(keyboard->capsLockBtn());
    press(letterKey(QStringLiteral("a")));
    press(keyboard->capsLockBtn());
    press(letterKey(QStringLiteral("b")));
    press(keyboard->spaceBtn());
    press(keyboard->changeBoardBtn());
    const int ampersand = keyboard->symbolArrA().indexOf(QStringLiteral("&"));
    press(keyboard->symbolBtnArray().at(ampersand));
    press(keyboard->punctuationBtnArray().at(4));
    EXPECT_EQ(field->text(), QStringLiteral("Ab &'"));
    press(keyboard->deleteBtn());
    EXPECT_EQ(field->text(), QStringLiteral("Ab &"));
    // Fifteen digit presses on top of four characters: the rule stops the field at
    // kNewPasswordLimit. The prefix check shows the earlier text survives and only the overflow is
    // refused.
    for (int i = 0; i < 15; ++i)
        press(keyboard->numberBtnArray().at(i % 10));
    EXPECT_EQ(field->text().size(), RandomKeyBoardView::kNewPasswordLimit);
    EXPECT_TRUE(field->text().startsWith(QStringLiteral("Ab &")));
}

// Each case clears the field, installs lengthLimit for one limit, refocuses and types more or
// fewer x presses than the limit. The kept length must be the smaller of the two. For example, 10
// presses against a larger limit keep 10, while more presses than the limit keep exactly the
// limit.
TEST_F(KeyboardTest, ChangeRuleKeepsEachFieldToItsLimit)
{
    const struct {
        int limit;
        int typed;
    } cases[] = {
        {.limit = RandomKeyBoardView::kLoginFieldLimit, .typed = 25},
        {.limit = RandomKeyBoardView::kNewPasswordLimit, .typed = 13},
        {.limit = RandomKeyBoardView::kCaptchaFieldLimit, .typed = 10},
        {.limit = RandomKeyBoardView::kChangePasswordLimit, .typed = 21},
    };
    for (const auto &c : cases) {
        field->clear();
        keyboard->setShouldChangeCharacters(RandomKeyBoardView::lengthLimit(c.limit));
        focusField();
        for (int i = 0; i < c.typed; ++i)
            press(letterKey(QStringLiteral("x")));
        EXPECT_EQ(field->text().size(), std::min(c.limit, c.typed)) << c.limit;
    }
    // A rule that answers no leaves the field alone, for typing and deleting.
    field->setText(QStringLiteral("abc"));
    keyboard->setShouldChangeCharacters([](QLineEdit *, int, int, const QString &) { return false; });
    press(letterKey(QStringLiteral("x")));
    press(keyboard->deleteBtn());
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    // The change question names the place and the text.
    QList<std::tuple<int, int, QString>> asked;
    // This rule records each question and approves it, so the y is typed and then deleted.
    keyboard->setShouldChangeCharacters([&](QLineEdit *, int location, int length, const QString &text) {
        asked.append({location, length, text});
        return true;
    });
    press(letterKey(QStringLiteral("y")));
    press(keyboard->deleteBtn());
    // With "abc" in the field and the cursor left at its end by setText, typing y is asked as
    // location 3, length 0, text y, which is an insertion. The delete is asked as location 3,
    // length 1 with empty text, removing the y just added.
    EXPECT_EQ(asked, (QList<std::tuple<int, int, QString>>{{3, 0, QStringLiteral("y")}, {3, 1, QString()}}));
}

// The return hook gets the field itself and is called once per press. The field's text is left as
// it was, and the return key keeps its fixed label.
TEST_F(KeyboardTest, ReturnAsksThePageOnly)
{
    int asked = 0;
    keyboard->setShouldReturn([&](QLineEdit *f) {
        EXPECT_EQ(f, field);
        ++asked;
        return true;
    });
    focusField();
    field->setText(QStringLiteral("pw"));
    press(keyboard->returnBtn());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(field->text(), QStringLiteral("pw"));
    EXPECT_EQ(keyboard->returnBtn()->text(), QStringLiteral("完成"));
}

// The file picker: Qt's dialog in Chinese, inside the phone-sized window;
// "~" in its name box is the user's home, though HOME names the engine's
// folder in the app's home; "~name" is another user's, as typed.

#include "KitFixture.h"

#include "KZFileDialog.h"
#include "UserEnvironment.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST_F(KitTest, TheFilePickerIsChineseAndFitsTheWindow)
{
    QTranslator *translator = KZFileDialog::installTranslations();
    ASSERT_NE(translator, nullptr) << "qtbase_zh_CN missing: scripts/install-deps.sh installs it";
    QPointer<QFileDialog> dialog = KZFileDialog::make(window.get(), QStringLiteral("选择文件"), QDir::tempPath());
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    TestKit::processEvents();

    // No larger than the window (where it lands is the window manager's say).
    const QRect frame = window->geometry();
    EXPECT_LE(dialog->width(), frame.width());
    EXPECT_LE(dialog->height(), frame.height());
    // Every part of it shows whole within it.
    for (QWidget *part : dialog->findChildren<QWidget *>()) {
        if (part->isVisible() && part->parentWidget() == dialog) {
            EXPECT_TRUE(dialog->rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    }
    const auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    const QString cancel = buttons->button(QDialogButtonBox::Cancel)->text();
    EXPECT_TRUE(cancel.contains(QRegularExpression(QStringLiteral("\\p{Han}")))) << cancel.toStdString();

    dialog->reject();
    EXPECT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

struct TildeCase {
    const char *name;
    std::function<void(QLineEdit *, const QString &)> type;
};

void PrintTo(const TildeCase &row, std::ostream *out)
{
    *out << row.name;
}

class TildeInTheNameBox : public KitTest, public ::testing::WithParamInterface<TildeCase> {
protected:
    // The chooser open, its name box focused.
    void open(QFileDialog::FileMode mode = QFileDialog::AnyFile)
    {
        dialog = KZFileDialog::make(window.get(), QStringLiteral("选择文件"), QDir::tempPath());
        dialog->setFileMode(mode);
        QObject::connect(dialog, &QFileDialog::fileSelected, [this](const QString &path) { selected = path; });
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
    }

    void TearDown() override
    {
        if (dialog)
            dialog->close();
        EXPECT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));
        KitTest::TearDown();
    }

    QPointer<QFileDialog> dialog;
    QLineEdit *name = nullptr;
    QString selected;
};

TEST_P(TildeInTheNameBox, IsTheUsersHome)
{
    const QString user = UserEnvironment::home();
    ASSERT_NE(QDir::homePath(), user);
    // The same name in both: read as HOME, the dialog would take that one.
    for (const QString &home : {user, QDir::homePath()})
        ASSERT_TRUE(TestKit::writeFile(home + QStringLiteral("/picked.txt"), "picked"));
    ASSERT_NO_FATAL_FAILURE(open(QFileDialog::ExistingFile));
    GetParam().type(name, QStringLiteral("~/picked.txt"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !selected.isEmpty(); })) << name->text().toStdString();
    EXPECT_EQ(selected, user + QStringLiteral("/picked.txt"));
}

INSTANTIATE_TEST_SUITE_P(Ways, TildeInTheNameBox,
                         ::testing::Values(TildeCase{.name = "typed",
                                                     .type = [](QLineEdit *name,
                                                                const QString &text) { QTest::keyClicks(name, text); }},
                                           TildeCase{.name = "pasted",
                                                     .type =
                                                         [](QLineEdit *name, const QString &text) {
                                                             QGuiApplication::clipboard()->setText(text);
                                                             QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
                                                         }}),
                         TestKit::RowName());

// "~" alone, chosen, opens the user's home.
TEST_P(TildeInTheNameBox, AloneOpensTheUsersHome)
{
    ASSERT_NO_FATAL_FAILURE(open());
    GetParam().type(name, QStringLiteral("~"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(TestKit::waitUntil([&] { return dialog->directory().absolutePath() == UserEnvironment::home(); }))
        << dialog->directory().absolutePath().toStdString();
}

// "~name" is the home of the user of that name, as the dialog reads it:
// kept as typed, not read as the user's own home followed by a name.
TEST_P(TildeInTheNameBox, OfAnotherUserIsKeptAsTyped)
{
    const passwd *other = ::getpwuid(::getuid());
    ASSERT_NE(other, nullptr);
    const QString typed = QLatin1Char('~') + QString::fromLocal8Bit(other->pw_name) + QStringLiteral("/picked.txt");
    ASSERT_NO_FATAL_FAILURE(open());
    GetParam().type(name, typed);
    EXPECT_EQ(name->text(), typed);
    // Chosen: a file of that user's home (nothing is opened).
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !selected.isEmpty(); })) << name->text().toStdString();
    EXPECT_EQ(selected, QString::fromLocal8Bit(other->pw_dir) + QStringLiteral("/picked.txt"));
}

} // namespace

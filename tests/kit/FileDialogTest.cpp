// The file picker: Qt's dialog in Chinese, inside the phone-sized window.

#include "KitFixture.h"

#include "KZFileDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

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

} // namespace

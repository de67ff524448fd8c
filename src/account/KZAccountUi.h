#pragma once

#include "KZHttpRequest.h"
#include "KitFont.h"
#include "MainWindow.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <functional>

class KZBaseViewController;
class TableView;
class QWidget;

// What the account pages share: fonts, themed images, colours, the one-button
// alert, the back bar button and the values their requests carry. Main thread.
namespace KZAccountUi {

// The reference screen, in points, and the status bar above a page.
constexpr int W = MainWindow::kWidth;
constexpr int H = MainWindow::kHeight;
constexpr int kStatusBarHeight = MainWindow::kStatusBarHeight;

using KitFont::helvetica;
// The image of the current theme.
QPixmap themed(const QString &name);
// The current theme key is the tinted one.
bool isGreenTheme();
QString currentThemeKey();

void setTextColour(QWidget *widget, const QColor &colour);
void setBackgroundColour(QWidget *widget, const QColor &colour);

// An alert without title and with the one button "确定".
void showAlert(const QString &message);

// The back bar button ("back" from the bundle) sending the action.
void setBackButton(KZBaseViewController *page, std::function<void()> action);

// "1002" for a logged-in user, "1003" for the guest device.
QString userType();

// A password as the platform takes it: 3DES under the password-field key.
QString encipherPassword(const QString &password);

// A digit 0-9, an ASCII letter and some other character all occur.
bool hasDigitLetterAndOther(const QString &password);
// What a password that fails it is told.
const QString kComposition = QStringLiteral("密码必须为英文字母、数字、特殊字符的组合！");

// A table of the grouped look: one section under an 18-point header, clear
// background.
TableView *makeGroupedTable(QWidget *parent);
constexpr int kSectionHeaderHeight = 18;

} // namespace KZAccountUi

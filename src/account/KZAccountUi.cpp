/*
 * Helpers the account pages share for their look and their request values. Each reads or sets the
 * theme, a widget's palette, a navigation item or the global login flag and returns at once,
 * keeping no state of its own, so pages can call them while building and again when the theme
 * changes.
 */
#include "KZAccountUi.h"

#include "AlertView.h"
#include "AppConfig.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "KZBaseViewController.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "NavigationItem.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QPalette>
#include <QWidget>

namespace {

// A table that paints no frame or background of its own, so the page colour set by
// setBackgroundColour shows through.
class GroupedTable : public TableView {
public:
    explicit GroupedTable(QWidget *parent) : TableView(parent)
    {
        // The top margin of kSectionHeaderHeight (18) leaves the strip above the rows where the
        // section header sits.
        setViewportMargins(0, KZAccountUi::kSectionHeaderHeight, 0, 0);
        setFrameShape(QFrame::NoFrame);
        setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }
};

} // namespace

namespace KZAccountUi {

TableView *makeGroupedTable(QWidget *parent)
{
    return new GroupedTable(parent);
}

QPixmap themed(const QString &name)
{
    return ThemeManager::sharedInstance().imageWithImageName(name);
}

QString currentThemeKey()
{
    return ThemeManager::sharedInstance().theme();
}

bool isGreenTheme()
{
    return currentThemeKey() == QLatin1String(ThemeManager::kNetGreen);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    // Three roles are set so the colour reaches labels (WindowText), buttons (ButtonText) and text
    // fields (Text) alike.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void setBackgroundColour(QWidget *widget, const QColor &colour)
{
    // Without auto-fill the Window colour would not be painted behind the widget; Base covers
    // editors and item views.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

void showAlert(const QString &message)
{
    auto *alert = new AlertView(QString(), message, QStringLiteral("确定"));
    alert->show();
}

void setBackButton(KZBaseViewController *page, std::function<void()> action)
{
    // The bundle image is preferred; the theme's "nav_back" is used only when that one fails to
    // load.
    QPixmap image = KitImage::imageNamed(QStringLiteral("back"));
    if (image.isNull())
        image = themed(QStringLiteral("nav_back"));
    auto *item = new BarButtonItem(image, page->navigationItem());
    QObject::connect(item, &BarButtonItem::triggered, page, std::move(action));
    page->navigationItem()->setLeftBarButtonItem(item);
}

QString userType()
{
    return GlobalData::shareInstance().isLogin ? QStringLiteral("1002") : QStringLiteral("1003");
}

QString encipherPassword(const QString &password)
{
    return KZThreeDESCrypt::encrypt(password, AppConfig::shared().desPasswordKey());
}

bool hasDigitLetterAndOther(const QString &password)
{
    bool digit = false;
    bool letter = false;
    bool other = false;
    // Only ASCII counts: an accented or CJK letter falls into the "other" class. "abc123" gives
    // false, "abc123!" true, and an empty password false.
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = true;
        else if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
            letter = true;
        else
            other = true;
    }
    return digit && letter && other;
}

} // namespace KZAccountUi

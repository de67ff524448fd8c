/*
 * Builds a message-centre row from fixed-position labels, a badge and a hidden selection backdrop,
 * and colours them by theme key. The backdrop is resized to fill the cell on each resize.
 */
#include "KZMsgCenterCell.h"

#include "KZTabBarController.h"
#include "KitFont.h"
#include "KitPalette.h"
#include "MainWindow.h"
#include "ThemeManager.h"

namespace {
using KitFont::helvetica;
} // namespace

KZMsgCenterCell::KZMsgCenterCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("msgCenterCell"));
    setAutoFillBackground(true);
    selectedView = new QWidget(this);
    selectedView->setAutoFillBackground(true);
    selectedView->hide();
    IconImgView = new QLabel(this);
    // The icon spans x 16 to 65. The badge at x 52, y 8 overlaps the icon's top-right corner.
    IconImgView->setGeometry(16, 12, 49, 49);
    IconImgView->setScaledContents(true);
    nameLab = new QLabel(this);
    nameLab->setGeometry(76, 10, 230, 21);
    nameLab->setFont(helvetica(14));
    describeLab = new QLabel(this);
    describeLab->setGeometry(76, 30, 230, 36);
    describeLab->setFont(helvetica(12));
    describeLab->setWordWrap(true);
    describeLab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    badageView = new TabBarBadageView(this);
    badageView->setGeometry(52, 8, 20, 20);
    badageView->hide();
    lineImg = new QLabel(this);
    lineImg->setGeometry(10, 72, MainWindow::kWidth - 20, 1);
    lineImg->setScaledContents(true);
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZMsgCenterCell::setUIColorForTheme(const QString &themeKey)
{
    // Only the key Net_Green changes the colours; any other key gets the grey set. The cell
    // background is the same for all keys.
    const bool netGreen = themeKey == QLatin1String("Net_Green");
    KitPalette::setColour(this, QPalette::Window, QColor(244, 244, 244));
    KitPalette::setColour(selectedView, QPalette::Window, netGreen ? QColor(202, 232, 234) : QColor(244, 244, 244));
    KitPalette::setColour(nameLab, QPalette::WindowText, netGreen ? QColor(5, 63, 64) : QColor(51, 51, 51));
    KitPalette::setColour(describeLab, QPalette::WindowText, netGreen ? QColor(85, 166, 169) : QColor(Qt::lightGray));
    lineImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("common_line")));
}

void KZMsgCenterCell::setUnreadNumber(qint64 number)
{
    if (number == 0) {
        badageView->hide();
        return;
    }
    // For example, 100 shows "99+" and 7 shows "7"; a negative number is shown as it is.
    badageView->setText(number > 99 ? QStringLiteral("99+") : QString::asprintf("%lld", number));
    badageView->show();
    badageView->raise();
    badageView->update();
}

void KZMsgCenterCell::setSelectedBackground(bool shown)
{
    selectedView->setVisible(shown);
    // Lowered so the labels stay above it.
    selectedView->lower();
}

void KZMsgCenterCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    selectedView->setGeometry(rect());
}

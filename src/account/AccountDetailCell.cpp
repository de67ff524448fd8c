/*
 * Builds a fixed-height row with a centred label on the left and a right-aligned label on the
 * right, colours both by theme, and paints its own background and bottom separator. The
 * constructor places the labels at fixed pixel positions, then applies the current theme once.
 * paintEvent reads the colours that setUIColorForTheme stored, so that call must come before the
 * first paint.
 */
#include "AccountDetailCell.h"

#include "KZAccountUi.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPainter>

using namespace KZAccountUi;

AccountDetailCell::AccountDetailCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountDetailCell"));
    resize(MainWindow::kWidth, kHeight);
    m_describeLab = new QLabel(this);
    m_describeLab->setObjectName(QStringLiteral("describeLab"));
    m_describeLab->setGeometry(10, 15, 80, 20);
    m_describeLab->setFont(helvetica(14));
    m_describeLab->setAlignment(Qt::AlignCenter);
    m_nameLab = new QLabel(this);
    m_nameLab->setObjectName(QStringLiteral("nameLab"));
    // Starting at x 90 with width kWidth - 120, the name label ends 30 px short of the right edge.
    m_nameLab->setGeometry(90, 15, MainWindow::kWidth - 120, 20);
    m_nameLab->setFont(helvetica(14));
    m_nameLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setUIColorForTheme(currentThemeKey());
}

void AccountDetailCell::setUIColorForTheme(const QString &themeKey)
{
    // Any key other than the green theme's falls back to the white and grey palette.
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    m_background = green ? QColor(232, 246, 247) : QColor(Qt::white);
    m_separator = green ? QColor(85, 166, 169) : QColor(Qt::lightGray);
    for (QLabel *label : {m_describeLab, m_nameLab})
        setTextColour(label, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    update();
}

void AccountDetailCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    // A 1 px line on the bottom row, inset 15 px from the left edge.
    painter.fillRect(QRect(15, height() - 1, width() - 15, 1), m_separator);
}

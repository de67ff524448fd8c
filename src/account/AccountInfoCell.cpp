/*
 * Builds a selectable row with a number label, a default-marker label and a right-aligned name
 * label, and paints its background, an inset bottom separator and a right-hand chevron. A hidden
 * child widget covering the whole row serves as the selection highlight. setSelected shows or
 * hides it, and resizeEvent keeps it the row's size. setUIColorForTheme stores the paint colours
 * and recolours the highlight and the labels. The constructor calls it once, so paintEvent has
 * colours before the first paint.
 */
#include "AccountInfoCell.h"

#include "KZAccountUi.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPainter>

using namespace KZAccountUi;

AccountInfoCell::AccountInfoCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountInfoCell"));
    resize(W, kHeight);
    m_selectBgView = new QWidget(this);
    m_selectBgView->setObjectName(QStringLiteral("selectBgView"));
    m_selectBgView->setGeometry(rect());
    m_selectBgView->hide();
    // The reference screen (640 x 1136 pixels) keeps the selected row square.
    m_rounded = false;

    // Each label gets the shared font, and vertical centring is added to whatever horizontal
    // alignment is passed.
    const auto makeLabel = [this](const QRect &frame, Qt::Alignment alignment, const QString &name) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setGeometry(frame);
        label->setFont(helvetica(14));
        label->setAlignment(alignment | Qt::AlignVCenter);
        return label;
    };
    m_consNoLab = makeLabel(QRect(15, 12, 140, 20), Qt::AlignLeft, QStringLiteral("consNoLab"));
    m_defaultLab = makeLabel(QRect(120, 12, 60, 20), Qt::AlignLeft, QStringLiteral("defaultLab"));
    m_consNameLab = makeLabel(QRect(W - 150, 12, 110, 20), Qt::AlignRight, QStringLiteral("consNameLab"));
    setUIColorForTheme(currentThemeKey());
}

void AccountInfoCell::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    m_background = green ? QColor(232, 246, 247) : QColor(Qt::white);
    m_separator = green ? QColor(85, 166, 169) : QColor(Qt::lightGray);
    // The highlight's colour is set here rather than in paintEvent, because the highlight is a
    // separate child widget.
    setBackgroundColour(m_selectBgView, green ? QColor(202, 232, 234) : QColor(244, 244, 244));
    setTextColour(m_consNoLab, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    for (QLabel *label : {m_defaultLab, m_consNameLab})
        setTextColour(label, green ? QColor(85, 166, 169) : QColor(131, 131, 131));
    update();
}

void AccountInfoCell::setSelected(bool selected)
{
    m_selectBgView->setVisible(selected);
    // Lowering the highlight to the bottom of the children keeps the labels drawn over it.
    m_selectBgView->lower();
}

void AccountInfoCell::resizeEvent(QResizeEvent *)
{
    // The highlight's geometry is set only at construction, so without this it would stop covering
    // the row after a resize.
    m_selectBgView->setGeometry(rect());
}

void AccountInfoCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), m_background);
    painter.fillRect(QRect(15, height() - 1, width() - 15, 1), m_separator);
    // The disclosure chevron.
    painter.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal x = width() - 20;
    const qreal y = height() / 2.0;
    // The right-pointing chevron's tip is 18 px from the right edge. For a row 44 px high, y is
    // 22, and the points are (x-4, 16), (x+2, 22) and (x-4, 28).
    painter.drawPolyline(QPolygonF{{x - 4, y - 6}, {x + 2, y}, {x - 4, y + 6}});
}

#include "KZExpressStripView.h"

#include "GlobalData.h"
#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KitImage.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kBorder(229, 229, 229);
constexpr qreal kBorderWidth = 0.5;
constexpr int kIconSide = 45;
constexpr int kMarkSide = 12;

KZExpressStripView::CellMaker &cellMaker()
{
    static KZExpressStripView::CellMaker maker;
    return maker;
}

QWidget *plainCell(const std::optional<KZExpressAppModel> &data, QWidget *parent)
{
    auto *cell = new KZPlainStripCell(parent);
    cell->setCellData(data);
    return cell;
}

void paintBorder(QWidget *widget)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), Qt::white);
    painter.setPen(QPen(kBorder, kBorderWidth));
    painter.drawRect(
        QRectF(widget->rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2));
}

} // namespace

KZExpressStripView::KZExpressStripView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("expressCollectionView"));
}

void KZExpressStripView::setCellMaker(CellMaker maker)
{
    cellMaker() = std::move(maker);
}

int KZExpressStripView::cellSide() const
{
    return width() / kColumns;
}

void KZExpressStripView::reloadData(const QList<std::optional<KZExpressAppModel>> &items)
{
    qDeleteAll(m_cells);
    m_cells.clear();
    m_pressedIndex = -1;
    const CellMaker &maker = cellMaker() ? cellMaker() : CellMaker(plainCell);
    for (const std::optional<KZExpressAppModel> &item : items) {
        QWidget *cell = maker(item, this);
        // The strip takes every tap itself and finds the cell by position.
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell->setObjectName(QStringLiteral("expressCell"));
        m_cells.append(cell);
    }
    layoutCells();
    for (QWidget *cell : m_cells)
        cell->show();
    update();
}

void KZExpressStripView::layoutCells()
{
    const int side = cellSide();
    for (int i = 0; i < m_cells.size(); ++i)
        m_cells.at(i)->setGeometry((i % kColumns) * side, (i / kColumns) * side, side, side);
}

int KZExpressStripView::indexAt(const QPoint &point) const
{
    const int side = cellSide();
    if (side <= 0 || point.x() < 0 || point.y() < 0 || point.x() >= side * kColumns)
        return -1;
    const int index = (point.y() / side) * kColumns + point.x() / side;
    return index < m_cells.size() ? index : -1;
}

void KZExpressStripView::mousePressEvent(QMouseEvent *event)
{
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    event->accept();
}

void KZExpressStripView::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    const bool tapped = event->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex;
    m_pressedIndex = -1;
    event->accept();
    if (tapped)
        emit didSelectItemAtIndex(index);
}

void KZExpressStripView::paintEvent(QPaintEvent *)
{
    paintBorder(this);
}

void KZExpressStripView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCells();
}

KZPlainStripCell::KZPlainStripCell(QWidget *parent) : QWidget(parent)
{
    auto *icon = new KZAppIconView(this);
    icon->setObjectName(QStringLiteral("cellIcon"));
    icon->setCornerRadius(8);
    m_icon = icon;
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("cellName"));
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(12);
    m_name->setFont(font);
    m_name->setAlignment(Qt::AlignCenter);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("cellUpdateMark"));
    m_mark->setScaledContents(true);
    m_mark->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("icon_unread")));
    m_mark->hide();
    setCellData(std::nullopt);
}

void KZPlainStripCell::setCellData(const std::optional<KZExpressAppModel> &data)
{
    auto *icon = static_cast<KZAppIconView *>(m_icon);
    m_mark->hide();
    if (!data) {
        m_name->clear();
        icon->setImage(QPixmap());
        icon->hide();
        return;
    }
    m_name->setText(data->appName);
    icon->show();
    if (data->appIconUrl == QLatin1String(kMoreIcon)) {
        icon->setImage(KitImage::imageNamed(QLatin1String(kMoreIcon)));
        return;
    }
    icon->setAppIconWithAppId(data->appId, GlobalData::shareInstance().qnServerCode.downloadUrl + data->appIconUrl);
    m_mark->setVisible(KZAppOperations::queryAppIsHasUpdateMsgFlag(data->appId));
}

QString KZPlainStripCell::name() const
{
    return m_name->text();
}

bool KZPlainStripCell::showsUpdateMark() const
{
    return !m_mark->isHidden();
}

void KZPlainStripCell::paintEvent(QPaintEvent *)
{
    paintBorder(this);
}

void KZPlainStripCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int side = width();
    const int top = (height() - kIconSide - 22) / 2;
    m_icon->setGeometry((side - kIconSide) / 2, top, kIconSide, kIconSide);
    m_name->setGeometry(2, top + kIconSide + 4, side - 4, 18);
    m_mark->setGeometry((side + kIconSide) / 2 - kMarkSide / 2, top - kMarkSide / 2 + 2, kMarkSide, kMarkSide);
}

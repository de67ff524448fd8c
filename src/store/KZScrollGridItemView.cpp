/*
 * Builds and places the widget of one grid tile, plus the icon button it draws with. Setters never
 * lay out directly: they post one LayoutRequest, and the pass runs when that event arrives or when
 * a hidden tile is shown. layoutSubviews makes the card, icon button, mask, name label and update
 * badge on its first run, then on every run sizes them in tile coordinates shifted by kOverflow.
 * The tile keeps two positions: frame, its place in the grid, which stops any glide; and
 * presentationCenter, which only moves the widget and is what animations drive. Every part ignores
 * the mouse, so the grid decides every press.
 */
#include "KZScrollGridItemView.h"

#include "KZAppIconView.h"
#include "KitFont.h"
#include "KitImage.h"
#include "ThemeManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

// Scale applied to the item's imageSize while selected: a 50x50 icon becomes 70x70.
constexpr qreal kSelectedScale = 1.4;
// In tile coordinates; after toWidget it sits at widget (22.5, 28), which rounds to (23, 28, 70,
// 76).
const QRectF kCardFrame(2.5, 8, 70, 76);

QRect rounded(const QRectF &frame)
{
    // Each of x, y, width and height is rounded separately, so the right edge can be one pixel off
    // from rounding right().
    return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
}

} // namespace

KZGridIconButton::KZGridIconButton(QWidget *parent) : QAbstractButton(parent)
{
    // The grid hit-tests the icon through iconRect and calls buttonPressed, so the button never
    // takes a click itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KZGridIconButton::setHighlighted(bool highlighted)
{
    // Skips the repaint when nothing changes.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void KZGridIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon().isNull()) {
        const QList<QSize> sizes = icon().availableSizes();
        // Uses the icon's first available size, or twice the widget size when it reports none (a
        // 50x50 button asks for 100x100), then scales the pixmap into rect().
        const QPixmap image = icon().pixmap(sizes.isEmpty() ? size() * 2 : sizes.first());
        painter.drawPixmap(rect(), image, QRectF(image.rect()));
    }
    // Draws a translucent black rounded rect over the whole button.
    if (m_highlighted || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 80));
        painter.drawRoundedRect(rect(), 8, 8);
    }
}

KZScrollGridItemView::KZScrollGridItemView(const KZScrollGridItemPtr &item, QWidget *parent)
    : QWidget(parent), m_item(item)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The parts are not made here; the first LayoutRequest or show makes them.
    setNeedsLayout();
}

void KZScrollGridItemView::setItem(const KZScrollGridItemPtr &item)
{
    m_item = item;
    setNeedsLayout();
}

void KZScrollGridItemView::setSelected(bool selected)
{
    // Re-lays out even when the value is unchanged, because the icon size depends on it.
    m_selected = selected;
    setNeedsLayout();
}

void KZScrollGridItemView::setNeedsLayout()
{
    // Any number of requests before the pass runs post only one event.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void KZScrollGridItemView::layoutIfNeeded()
{
    if (m_layoutPending)
        layoutSubviews();
}

bool KZScrollGridItemView::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // A hidden tile stays pending until it is shown.
        if (!isHidden())
            layoutIfNeeded();
        // The request is consumed either way; a hidden tile keeps m_layoutPending set, so
        // showEvent runs the pass later.
        return true;
    }
    return QWidget::event(event);
}

void KZScrollGridItemView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutIfNeeded();
}

void KZScrollGridItemView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // setFrame's setGeometry lands here, so moving or resizing the tile re-lays it out.
    setNeedsLayout();
}

void KZScrollGridItemView::setFrame(const QRectF &frame)
{
    // Stops glides started by animateTiles, which are direct children, so a running animation
    // cannot overwrite the new place on its next frame.
    for (auto *glide : findChildren<QPropertyAnimation *>(Qt::FindDirectChildrenOnly))
        glide->stop();
    m_frame = frame;
    setPresentationCenter(frame.center());
}

void KZScrollGridItemView::setCenter(const QPointF &center)
{
    QRectF frame = m_frame;
    frame.moveCenter(center);
    setFrame(frame);
}

void KZScrollGridItemView::setPresentationCenter(const QPointF &center)
{
    m_presentationCenter = center;
    // Widget = frame size centred on the drawn centre, grown by kOverflow: a 75x90 frame at
    // (100,100) becomes (42.5, 35, 115, 130), rounded to (43, 35, 115, 130).
    QRectF shown(QPointF(), m_frame.size());
    shown.moveCenter(center);
    const qreal m = kOverflow;
    setGeometry(rounded(shown.adjusted(-m, -m, m, m)));
}

void KZScrollGridItemView::buttonPressed()
{
    // The action runs only when the item, its target and its action are all set, and it receives
    // this tile.
    if (m_item && m_item->target && m_item->action)
        m_item->action(this);
}

void KZScrollGridItemView::setUIColorForTheme(const QString &)
{
    // Black in every theme.
    if (m_label) {
        // The theme argument is ignored; the name is always black.
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        m_label->setPalette(palette);
    }
}

void KZScrollGridItemView::layoutSubviews()
{
    // Cleared first, so a request made during this pass posts a new event.
    m_layoutPending = false;
    if (!m_item)
        return;
    const QSizeF viewSize = m_frame.size();
    QSizeF s = m_item->imageSize;
    if (m_selected)
        s *= kSelectedScale;

    // Each part is made once and reused; later passes only refresh its geometry and content.
    if (!m_card) {
        m_card = new QWidget(this);
        m_card->setObjectName(QStringLiteral("tileCard"));
        m_card->setAutoFillBackground(true);
        QPalette palette = m_card->palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_card->setPalette(palette);
        m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_card->show();
    }
    m_card->setGeometry(rounded(QRectF(toWidget(kCardFrame.topLeft()), kCardFrame.size())));

    if (!m_button) {
        m_button = new KZGridIconButton(this);
        m_button->setObjectName(QStringLiteral("tileIcon"));
        // The tag comes from the item present when the button is made.
        m_button->setTag(m_item->tag);
        m_button->show();
    }
    // Centres the icon in the frame: 75x90 with 50x50 gives tile (12.5, 20), widget (33, 40) after
    // rounding.
    QRectF buttonFrame(QPointF(), s);
    buttonFrame.moveCenter(QPointF(viewSize.width() / 2, viewSize.height() / 2));
    m_button->setGeometry(rounded(QRectF(toWidget(buttonFrame.topLeft()), s)));

    if (!m_maskBtn) {
        m_maskBtn = new KZGridIconButton(m_button);
        m_maskBtn->setObjectName(QStringLiteral("tileMask"));
        m_maskBtn->setTag(m_item->tag);
        m_maskBtn->hide();
    }
    // The mask is a child of the button and is resized to cover it on every pass.
    m_maskBtn->setGeometry(QRect(QPoint(), m_button->size()));

    m_button->setIcon(KitImage::icon(m_item->image));
    if (m_item->appModel) {
        const KZAppModel &app = *m_item->appModel;
        setButtonIconWithAppId(m_button, app.appId, app.appIcon);
        const bool installed = app.state == KZAppStateInstalled || app.state == KZAppStateUpdatable;
        // The mask shows only when the app is neither installed nor updatable and isDefaultApp is
        // 1 or 2. Without an appModel its visibility stays as it was, which starts hidden.
        m_maskBtn->setVisible(!installed && (app.isDefaultApp == 1 || app.isDefaultApp == 2));
    }

    if (!m_label) {
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("tileName"));
        QFont font = KitFont::helvetica(12);
        m_label->setFont(font);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setAttribute(Qt::WA_TranslucentBackground);
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_label->show();
    }
    // 16 high and as wide as the frame, 5 below the icon's bottom edge.
    m_label->setGeometry(rounded(QRectF(toWidget(QPointF(0, buttonFrame.bottom() + 5)), QSizeF(viewSize.width(), 16))));
    // Eliding comes after this, so the metrics use the font the label ends up with.
    KitFont::fitLine(m_label);
    // A long name ends in an ellipsis within the tile's width.
    m_label->setText(
        QFontMetrics(m_label->font())
            .elidedText(m_item->text.value_or(QStringLiteral("应用商店")), Qt::ElideRight, int(viewSize.width())));
    // The tooltip keeps the full, unelided name and the same fallback.
    m_label->setToolTip(m_item->text.value_or(QStringLiteral("应用商店")));
    setUIColorForTheme(ThemeManager::sharedInstance().theme());

    if (!m_updateIcon) {
        m_updateIcon = new QLabel(this);
        m_updateIcon->setObjectName(QStringLiteral("tileUpdateMark"));
        m_updateIcon->setScaledContents(true);
        m_updateIcon->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("icon_unread")));
        m_updateIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The badge's x follows the icon width, not the icon position: a 50-wide icon puts it at tile
    // (55, 10), widget (75, 30).
    m_updateIcon->setGeometry(rounded(QRectF(toWidget(QPointF(s.width() + 5, 10)), QSizeF(10, 10))));
    m_updateIcon->setVisible(m_item->isHasUpdate);

    // Stacks the card lowest, then the icon, the name and the badge on top.
    m_card->raise();
    m_button->raise();
    m_label->raise();
    m_updateIcon->raise();
}

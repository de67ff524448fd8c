/*
 * Lays out and colours one news row. The constructor sizes the cell to the window width and 80
 * high, then builds every child on a content view, with a selection background behind it.
 * layoutSubviews recomputes all geometry when the cell is resized, when the content view asks for
 * a new layout, or when a model is set, so pictures and text the owner fills in stay in their
 * slots. Colours come only from the current theme and are reapplied on each setNewsModel, and
 * setSelected swaps which of the two backgrounds is seen.
 */
#include "KZNewsCell.h"

#include "KitFont.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QEvent>
#include <QPixmap>

namespace {

using KitFont::helvetica;

void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void fill(QWidget *widget, const QColor &colour)
{
    // Without auto-fill the Window colour set below is never painted; setSelected later switches
    // this off and on for the content view.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// The screen is the window drawn at twice its point size.
bool isTallRetinaScreen()
{
    // Compares the window's fixed size, doubled, with 640 by 1136, so this holds only for a 320 by
    // 568 window.
    return MainWindow::kWidth * 2 == 640 && MainWindow::kHeight * 2 == 1136;
}

} // namespace

KZNewsCell::KZNewsCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KZNewsCell"));
    resize(MainWindow::kWidth, 80);
    configUI();
}

void KZNewsCell::configUI()
{
    m_contentView = new QWidget(this);
    m_contentView->setObjectName(QStringLiteral("contentView"));

    m_selectBgView = new QWidget(this);
    m_selectBgView->setObjectName(QStringLiteral("selectBgView"));
    // Clicks pass through the selection background, so it never takes input meant for the content.
    m_selectBgView->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!isTallRetinaScreen())
        m_selectBgView->setStyleSheet(QStringLiteral("#selectBgView { border: 1px solid transparent; "
                                                     "border-radius: 8px; }"));
    m_selectBgView->hide();
    m_contentView->raise();
    // A picture given to the mark (or a longer title) re-lays the row out.
    m_contentView->installEventFilter(this);

    m_iconView = new QLabel(m_contentView);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setScaledContents(true);

    m_titleLabel = new QLabel(m_contentView);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleLabel->setFont(helvetica(18, true));

    m_sourceLabel = new QLabel(m_contentView);
    m_sourceLabel->setObjectName(QStringLiteral("sourceLabel"));
    m_sourceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_sourceLabel->setFont(helvetica(14));

    m_commentLabel = new QLabel(m_contentView);
    m_commentLabel->setObjectName(QStringLiteral("commentLabel"));
    m_commentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_commentLabel->setFont(helvetica(14));

    m_markView = new QLabel(m_contentView);
    m_markView->setObjectName(QStringLiteral("markView"));

    layoutSubviews();
}

void KZNewsCell::setNewsModel(const KZNewsModel &model)
{
    m_newsModel = model;
    // Colours are set before the text, and the relayout after it gives the title a height that
    // fits its new wording.
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
    m_titleLabel->setText(model.title);
    layoutSubviews();
}

void KZNewsCell::setUIColorForTheme(const QString &)
{
    const bool green = ThemeManager::sharedInstance().theme() == QLatin1String(ThemeManager::kNetGreen);
    setTextColour(m_titleLabel, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    const QColor secondary = green ? QColor(85, 166, 169) : QColor(131, 131, 131);
    setTextColour(m_sourceLabel, secondary);
    setTextColour(m_commentLabel, secondary);
    fill(m_contentView, green ? QColor(232, 246, 247) : QColor(Qt::white));
    fill(m_selectBgView, green ? QColor(202, 232, 234) : QColor(244, 244, 244));
}

void KZNewsCell::setSelected(bool selected)
{
    m_selectBgView->setVisible(selected);
    // The selected background shows through the content while selected.
    m_contentView->setAutoFillBackground(!selected);
    // Lowering puts the background under the now unfilled content view; deselecting hides it, and
    // the content fills with its theme colour again.
    if (selected)
        m_selectBgView->lower();
}

bool KZNewsCell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_contentView && event->type() == QEvent::LayoutRequest)
        layoutSubviews();
    return QWidget::eventFilter(watched, event);
}

void KZNewsCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void KZNewsCell::layoutSubviews()
{
    const int w = width();
    const int h = height();
    m_contentView->setGeometry(0, 0, w, h);
    m_selectBgView->setGeometry(0, 0, w, h);

    const QRect icon(10, 10, 80, 60);
    m_iconView->setGeometry(icon);

    // QRect::right() is left + width - 1, so the 80-wide icon at 10 gives 89 + 1 + 5 = 95; a
    // 320-wide cell leaves the title 320 - 10 - 95 = 215 wide, and never less than zero.
    const int textLeft = icon.right() + 1 + 5;
    const int titleWidth = qMax(0, w - 10 - textLeft);
    m_titleLabel->setGeometry(textLeft, icon.top(), titleWidth, m_titleLabel->heightForWidth(titleWidth));

    // Pinned 10 above the bottom edge, so an 80-high row puts it at y 50.
    m_sourceLabel->setGeometry(textLeft, h - 10 - 20, 150, 20);

    const QPixmap mark = m_markView->pixmap();
    // With no picture the mark takes no room: at width 320 it sits at x 310, and the comment
    // label, 5 to its left and 100 wide, starts at x 205.
    const QSize markSize = mark.isNull() ? QSize(0, 0) : mark.deviceIndependentSize().toSize();
    m_markView->setGeometry(w - 10 - markSize.width(), m_sourceLabel->y(), markSize.width(), markSize.height());

    m_commentLabel->setGeometry(m_markView->x() - 5 - 100, icon.top(), 100, 20);
}

/*
 * Builds one fixed-layout row of the message list: three labels, a fold mark, a bottom line, a
 * select button, a full-size background that shows the open state and a delete button on the right
 * edge. The buttons and the background start hidden; the owner shows them through
 * setSelectedBackground, showDeleteButton and the select button's geometry. Press and release
 * events are turned into a swipedLeft or a tapped signal, and the select button reports to the
 * delegate through selectBtn. Colours come from setUIColorForTheme, which reads isRead, so isRead
 * must be set before it is called.
 */
#include "AppMsgListCell.h"

#include "KitFont.h"
#include "KitPalette.h"
#include "ThemeManager.h"

#include <QMouseEvent>

namespace {
using KitFont::helvetica;

// A release counts as a left swipe when it is at least 30 px left of the press and has drifted
// less than 30 px up or down. For example, a press at (200, 20) and a release at (165, 28) give a
// move of (-35, 8), so swipedLeft is emitted.
constexpr int kSwipeDistance = 30;
// The delete button covers this many pixels at the right edge, at full height; resizeEvent places
// it.
constexpr int kDeleteWidth = 70;
} // namespace

AppMsgListCell::AppMsgListCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appMsgListCell"));
    // Made before the labels and buttons so it starts below them; resizeEvent stretches it over
    // the whole cell.
    selectedView = new QWidget(this);
    selectedView->setAutoFillBackground(true);
    selectedView->hide();
    msgNameLab = new QLabel(this);
    msgNameLab->setGeometry(10, 10, 100, 20);
    msgNameLab->setFont(helvetica(16));
    msgDateLab = new QLabel(this);
    msgDateLab->setGeometry(110, 10, 170, 20);
    msgDateLab->setFont(helvetica(14));
    msgContentLab = new QLabel(this);
    msgContentLab->setGeometry(35, 30, 260, 20);
    msgContentLab->setFont(helvetica(16));
    // The labels paint no background of their own, so the selected background shows through them.
    for (QLabel *label : {msgNameLab, msgDateLab, msgContentLab})
        label->setAttribute(Qt::WA_TranslucentBackground);
    selectBtnView = new QPushButton(this);
    selectBtnView->setObjectName(QStringLiteral("selectBtn"));
    selectBtnView->setFont(helvetica(14));
    selectBtnView->setCursor(Qt::PointingHandCursor);
    selectBtnView->hide();
    // A click goes through selectBtn, which forwards it to the delegate.
    connect(selectBtnView, &QPushButton::clicked, this, &AppMsgListCell::selectBtn);
    accessoryImgView = new QLabel(this);
    accessoryImgView->setGeometry(290, 16, 9, 5);
    accessoryImgView->setScaledContents(true);
    accessoryImgView->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("msg_opn")));
    lineImg = new QLabel(this);
    lineImg->setGeometry(10, 59, 300, 1);
    lineImg->setScaledContents(true);
    deleteButton = new QPushButton(QStringLiteral("删除"), this);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    deleteButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: rgb(230, 67, 64); border: none; font-size: 15px; }"));
    deleteButton->hide();
    // The cell only emits deleteConfirmed; removing the row is left to whoever listens.
    connect(deleteButton, &QPushButton::clicked, this, &AppMsgListCell::deleteConfirmed);
    // isRead is still false here, so the unread text colour is used until setUIColorForTheme runs
    // again.
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void AppMsgListCell::setUIColorForTheme(const QString &themeKey)
{
    // Only these two keys are told apart; any other theme key gets the default colours.
    const bool netGreen = themeKey == QLatin1String("Net_Green");
    const bool whiteGreen = themeKey == QLatin1String("White_Green");
    const QColor unread = netGreen ? QColor(5, 63, 64) : QColor(51, 51, 51);
    const QColor read = netGreen ? QColor(85, 166, 169) : QColor(163, 163, 163);
    // The text colour is fixed when this runs, so changing isRead later has no effect until this
    // is called again.
    const QColor text = isRead ? read : unread;
    for (QLabel *label : {msgNameLab, msgDateLab, msgContentLab})
        KitPalette::setColour(label, QPalette::WindowText, text);
    KitPalette::setColour(selectedView, QPalette::Window, netGreen ? QColor(202, 232, 234) : QColor(244, 244, 244));
    // White_Green shares Net_Green's button colour but keeps the default pressed text and selected
    // background.
    const QColor normal = netGreen || whiteGreen ? QColor(11, 126, 129) : QColor(76, 143, 224);
    const QColor held = netGreen ? QColor(232, 246, 247) : QColor(Qt::white);
    lineImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("common_line")));
    // Drawn like the theme's "store_setup_btn" images: outlined, filled while held.
    selectBtnView->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid "
                                                "rgb(187, 187, 187); border-radius: 4px; }"
                                                "QPushButton:pressed { color: %2; background: %1; border: none; }")
                                     .arg(normal.name(), held.name()));
}

void AppMsgListCell::selectBtn()
{
    // Does nothing when no delegate is set.
    if (delegate)
        delegate->TapSelectBtn(this);
}

void AppMsgListCell::setSelectedBackground(bool shown)
{
    selectedView->setVisible(shown);
    // Lowered each time, so even when shown it stays behind the labels and buttons.
    selectedView->lower();
}

void AppMsgListCell::showDeleteButton(bool shown)
{
    deleteButton->setVisible(shown);
    // Raised so it covers the labels under the right 70 px of the row.
    if (shown)
        deleteButton->raise();
}

void AppMsgListCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Both geometries depend on the cell's size and are set only here, so they are only correct
    // once the cell has been resized.
    selectedView->setGeometry(rect());
    deleteButton->setGeometry(width() - kDeleteWidth, 0, kDeleteWidth, height());
}

void AppMsgListCell::mousePressEvent(QMouseEvent *event)
{
    m_pressAt = event->position().toPoint();
    // Only a left-button press arms the release handling; any other button clears it.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void AppMsgListCell::mouseReleaseEvent(QMouseEvent *event)
{
    // A release with no armed left press is ignored.
    if (!m_pressed)
        return;
    m_pressed = false;
    const QPoint moved = event->position().toPoint() - m_pressAt;
    // A swipe is checked first. A tap needs a move of under 10 px Manhattan length and a release
    // inside the cell. For example, a move of (3, 4) has length 7 and is a tap, while a move of
    // (-20, 0) is neither.
    if (moved.x() <= -kSwipeDistance && qAbs(moved.y()) < kSwipeDistance)
        emit swipedLeft();
    else if (moved.manhattanLength() < 10 && rect().contains(event->position().toPoint()))
        emit tapped();
}

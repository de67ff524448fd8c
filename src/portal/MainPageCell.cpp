/*
 * One row of the app list: a content layer lies over two fixed action buttons, "更多" and "删除", at
 * the right edge. setButtonsShown slides the content left by two button widths to uncover them.
 * setAppInfo fills the icon, texts and unread badge from a KZAppModel, and sets the install mask
 * and download ring from its state. Colours come from a per-theme table. The ring's cancel is
 * passed to the main-page delegate.
 */
#include "MainPageCell.h"

#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KZDownLoadManager.h"
#include "KZElidedLabel.h"
#include "KitFont.h"
#include "KitImage.h"
#include "TabBarBadageView.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Each action button is 70 wide; both are placed at the right, so uncovering them moves the
// content by 140.
constexpr int kButtonWidth = 70;

using KitFont::helvetica;

// A plain QWidget paints its Window colour only with auto-fill on.
void fillBackground(QWidget *widget, const QColor &colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    widget->setPalette(palette);
}

void fillButton(QPushButton *button, const QColor &colour)
{
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; background: %1; }").arg(colour.name()));
}

struct CellColours {
    QColor selected;
    QColor content;
    QColor more;
    QColor remove;
    QColor name;
    QColor description;
};

// Only kNetGreen and kWhiteGreen are matched by name; any other theme, empty included, gets the
// white-blue colours.
const CellColours &coloursFor(const QString &theme)
{
    static const CellColours netGreen{{202, 232, 234}, {232, 246, 247}, {11, 126, 129},
                                      {229, 61, 61},   {5, 63, 64},     {85, 166, 169}};
    static const CellColours whiteGreen{{244, 244, 244}, Qt::white,    {11, 126, 129},
                                        {229, 61, 61},   {51, 51, 51}, {170, 170, 170}};
    static const CellColours whiteBlue{{244, 244, 244}, Qt::white,    {79, 145, 221},
                                       {229, 61, 61},   {51, 51, 51}, {170, 170, 170}};
    if (theme == QLatin1String(ThemeManager::kNetGreen))
        return netGreen;
    if (theme == QLatin1String(ThemeManager::kWhiteGreen))
        return whiteGreen;
    return whiteBlue;
}

} // namespace

MainPageCell::MainPageCell(int screenWidth, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainPageCell"));
    resize(screenWidth, kRowHeight);

    m_moreButton = new QPushButton(QStringLiteral("更多"), this);
    m_moreButton->setObjectName(QStringLiteral("moreButton"));
    m_moreButton->setGeometry(screenWidth - 2 * kButtonWidth, 0, kButtonWidth, kRowHeight);
    m_deleteButton = new QPushButton(QStringLiteral("删除"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setGeometry(screenWidth - kButtonWidth, 0, kButtonWidth, kRowHeight);

    m_contentView = new QWidget(this);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    // The content covers the whole cell and is created after the buttons, so it stacks above them
    // and hides them until it is moved.
    m_contentView->setGeometry(rect());

    m_selectedView = new QWidget(m_contentView);
    m_selectedView->setObjectName(QStringLiteral("selectedView"));
    m_selectedView->setGeometry(rect());
    // The highlight passes mouse events through, so it never takes a tap meant for the row.
    m_selectedView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_selectedView->hide();

    m_iconImgView = new KZAppIconView(m_contentView);
    m_iconImgView->setObjectName(QStringLiteral("IconImgView"));
    m_iconImgView->setGeometry(16, 12, 49, 49);
    m_iconImgView->setCornerRadius(8);
    m_iconImgView->setImage(KZAppIconView::placeholder());

    m_appMaskImgView = new QLabel(m_contentView);
    m_appMaskImgView->setObjectName(QStringLiteral("appMaskImgView"));
    // The mask lies on the same 49 × 49 square as the icon and above it.
    m_appMaskImgView->setGeometry(16, 12, 49, 49);
    m_appMaskImgView->setScaledContents(true);

    m_nameLab = new KZElidedLabel(1, Qt::ElideRight, m_contentView);
    m_nameLab->setObjectName(QStringLiteral("nameLab"));
    m_nameLab->setGeometry(76, 10, 230, 21);
    m_nameLab->setFont(helvetica(14));

    m_describeLab = new KZElidedLabel(2, Qt::ElideRight, m_contentView);
    m_describeLab->setObjectName(QStringLiteral("describeLab"));
    m_describeLab->setGeometry(76, 30, 230, 36);
    m_describeLab->setFont(helvetica(12));

    m_badageView = new TabBarBadageView(m_contentView);
    m_badageView->setObjectName(QStringLiteral("badageView"));
    m_badageView->setGeometry(52, 8, 20, 20);
    m_badageView->hide();

    m_lineImg = new QLabel(m_contentView);
    m_lineImg->setObjectName(QStringLiteral("lineImg"));
    m_lineImg->setGeometry(10, 72, screenWidth - 20, 1);
    m_lineImg->setScaledContents(true);

    // The progress ring covers the icon square too.
    m_circularProgressView = new KZCircleView(QRect(16, 12, 49, 49), m_contentView);
    m_circularProgressView->cancelBtn()->setStyleSheet(QStringLiteral("background: transparent;"));
    m_circularProgressView->setDelegate(this);
    m_circularProgressView->hide();

    // The current theme is applied at construction; later theme changes need a call to
    // setUIColorForTheme.
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void MainPageCell::setAppInfo(const KZAppModel &model)
{
    m_iconImgView->setAppIconWithAppId(model.appId, model.appIcon);
    m_nameLab->setText(model.appName);
    m_describeLab->setText(model.appDescription);
    // The badge counts unread messages plus one when the update flag is set: 3 unread with the
    // flag show 4.
    setUnreadNumber(model.unreadMsgNum + (KZAppOperations::queryAppIsHasUpdateMsgFlag(model.appId) ? 1 : 0));

    // Third-party apps never show the install mask or the download ring.
    if (model.isThirdApp) {
        m_appMaskImgView->hide();
        m_circularProgressView->hide();
        return;
    }
    // The mask is shown when the app is not installed, or when it is downloading and has no update
    // message. A download with an update message, or any other state, shows no mask.
    if (model.state != KZAppStateNotInstalled && (model.state != KZAppStateDownloading || model.isHasUpdateMsg)) {
        m_appMaskImgView->hide();
        m_circularProgressView->hide();
    } else {
        // isDefaultApp equal to 2 picks the sync mask; every other value picks the default mask.
        m_maskImageName = QLatin1String(model.isDefaultApp == 2 ? kSyncMask : kDefaultMask);
        m_appMaskImgView->setPixmap(KitImage::imageNamed(m_maskImageName));
        m_appMaskImgView->show();
    }
    if (model.state == KZAppStateDownloading) {
        // A download in progress takes its fraction from the download manager; below 1 it shows
        // the ring.
        setPercent(KZDownLoadManager::sharedDownloadManager().getOperationDownloadPercent(model.appId));
    } else {
        setPercent(1);
        m_circularProgressView->hide();
    }
}

void MainPageCell::setPercent(double percent)
{
    // A fraction of 1 or more hides the ring: 0.42 shows a ring at 0.42, while 1.0 shows none.
    if (percent < 1) {
        m_circularProgressView->setProgress(percent);
        m_circularProgressView->show();
        m_circularProgressView->raise();
    } else {
        m_circularProgressView->hide();
    }
}

void MainPageCell::setUnreadNumber(qint64 number)
{
    // Zero or a negative count hides the badge.
    if (number <= 0) {
        m_badageView->hide();
        return;
    }
    // Counts above 99 show as "99+": 100 reads "99+", while 99 reads "99".
    m_badageView->setText(number > 99 ? QStringLiteral("99+") : QString::number(number));
    m_badageView->show();
    m_badageView->raise();
    m_badageView->update();
}

void MainPageCell::setUIColorForTheme(const QString &theme)
{
    const CellColours &colours = coloursFor(theme);
    m_lineImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("common_line")));
    fillBackground(m_selectedView, colours.selected);
    fillBackground(m_contentView, colours.content);
    fillButton(m_moreButton, colours.more);
    fillButton(m_deleteButton, colours.remove);
    m_nameLab->setTextColor(colours.name);
    m_describeLab->setTextColor(colours.description);
    m_circularProgressView->setUIColorForTheme(theme);
}

void MainPageCell::setSelected(bool selected)
{
    m_selectedView->setVisible(selected);
    // The highlight is lowered to the bottom of the content layer so the icon and labels draw over
    // it.
    if (selected)
        m_selectedView->lower();
}

void MainPageCell::setButtonsShown(bool shown)
{
    // The content moves left by both button widths together, so both buttons are uncovered or
    // neither is.
    m_contentView->move(shown ? -2 * kButtonWidth : 0, 0);
}

void MainPageCell::cancelDownloadAPP(KZCircleView *)
{
    // With no delegate set, cancelling the ring has no effect.
    if (m_mainPageDelegate)
        m_mainPageDelegate->cancelAppDownLoad(this);
}

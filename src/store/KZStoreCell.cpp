/*
 * Builds one store row from children at fixed positions: the icon, an elided name and description,
 * a separator, and on the right a state button with a hidden download ring in the same spot. A
 * hidden full-row highlight sits behind them and shows through setSelected. Theme colours are
 * applied at construction and again through setUIColorForTheme. setAppInfo fills the texts and the
 * icon, sets the ring's progress for a running download, and remembers the app id so a page can
 * find the row by id.
 */
#include "KZStoreCell.h"

#include "KZAppIconView.h"
#include "KZButton.h"
#include "KZCircleView.h"
#include "KZDownLoadManager.h"
#include "KZElidedLabel.h"
#include "KitFont.h"
#include "ThemeManager.h"

#include <QLabel>

namespace {

using KitFont::helvetica;

} // namespace

KZStoreCell::KZStoreCell(int screenWidth, QWidget *parent) : QWidget(parent)
{
    // The reuse identifier doubles as the object name.
    setObjectName(QLatin1String(kReuseIdentifier));
    resize(screenWidth, kRowHeight);
    setAutoFillBackground(true);

    m_selectedView = new QWidget(this);
    m_selectedView->setObjectName(QStringLiteral("selectedView"));
    m_selectedView->setGeometry(rect());
    m_selectedView->setAutoFillBackground(true);
    // The highlight never takes clicks, so presses reach the row and its button.
    m_selectedView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_selectedView->hide();

    m_appIcon = new KZAppIconView(this);
    m_appIcon->setObjectName(QStringLiteral("appIcon"));
    m_appIcon->setGeometry(16, 12, 49, 49);
    m_appIcon->setCornerRadius(8);
    m_appIcon->setImage(KZAppIconView::placeholder());

    // Name: one line, shortened in the middle.
    m_nameLabel = new KZElidedLabel(1, Qt::ElideMiddle, this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setGeometry(76, 10, 190, 21);
    m_nameLabel->setFont(helvetica(14));

    // Description: up to two lines, cut at the end.
    m_descLabel = new KZElidedLabel(2, Qt::ElideRight, this);
    m_descLabel->setObjectName(QStringLiteral("descLabel"));
    m_descLabel->setGeometry(76, 30, 180, 36);
    m_descLabel->setFont(helvetica(12));

    m_lineImg = new QLabel(this);
    m_lineImg->setObjectName(QStringLiteral("lineImg"));
    m_lineImg->setGeometry(10, 72, screenWidth - 20, 1);
    m_lineImg->setScaledContents(true);
    m_lineImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("common_line")));

    m_stateButton = new KZButton(this);
    m_stateButton->setObjectName(QStringLiteral("stateButton"));
    // 58 from the right edge; the ring shares that x, so one replaces the other in place.
    m_stateButton->setGeometry(screenWidth - 58, 23, 50, 27);
    m_stateButton->setFont(helvetica(14));

    m_circularProgressView = new KZCircleView(QRect(screenWidth - 58, 17, 40, 40), this);
    m_circularProgressView->hide();

    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZStoreCell::resizeEvent(QResizeEvent *)
{
    // The constructor laid these out for the screen width; here they follow the width actually
    // given, e.g. 320 puts the button at x 262 and makes the separator 300 wide.
    const int w = width();
    m_selectedView->setGeometry(rect());
    m_lineImg->setGeometry(10, 72, w - 20, 1);
    m_stateButton->move(w - 58, 23);
    m_circularProgressView->move(w - 58, 17);
}

void KZStoreCell::setUIColorForTheme(const QString &theme)
{
    const bool green = theme == QLatin1String(ThemeManager::kNetGreen);
    m_selectedBackground = green ? QColor(202, 232, 234) : QColor(244, 244, 244);
    m_background = green ? QColor(232, 246, 247) : QColor(Qt::white);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_background);
    setPalette(palette);
    QPalette selected = m_selectedView->palette();
    selected.setColor(QPalette::Window, m_selectedBackground);
    m_selectedView->setPalette(selected);
    m_nameLabel->setTextColor(green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    m_descLabel->setTextColor(green ? QColor(85, 166, 169) : QColor(127, 127, 127));
    m_circularProgressView->setUIColorForTheme(theme);
}

void KZStoreCell::setSelected(bool selected)
{
    m_selectedView->setVisible(selected);
    // Lowered so it sits behind the other children as a background instead of covering them.
    if (selected)
        m_selectedView->lower();
}

void KZStoreCell::setAppInfo(const KZAppModel &model)
{
    m_appId = model.appId;
    m_nameLabel->setText(model.appName);
    m_descLabel->setText(model.appDescription);
    m_appIcon->setAppIconWithAppId(model.appId, model.appIcon);
    // Progress is only read for a downloading app; for other states the ring keeps its old value.
    if (model.state == KZAppStateDownloading)
        m_circularProgressView->setProgress(
            KZDownLoadManager::sharedDownloadManager().getOperationDownloadPercent(model.appId));
}

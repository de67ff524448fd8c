/*
 * Builds one quick-launch tile and fills it from an app record. The constructor lays out a white
 * bordered background, the icon, the name and a hidden update badge once, from the given frame.
 * After that, setCellData only changes their contents. A record marked with kMoreMarker shows a
 * bundled image, and any other record fetches its icon from the download server; the badge follows
 * the matching installed app's update flag.
 */
#include "ExpressCollectionViewCell.h"

#include "GlobalData.h"
#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KitFont.h"
#include "KitImage.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPainter>

namespace {

using KitFont::helvetica;

// The border and the white ground of the tile.
class CellBackground : public QWidget {
public:
    explicit CellBackground(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(229, 229, 229), 0.5));
        // A 0.5 px pen centred on a rect inset by 0.25 px keeps the whole border inside the
        // widget.
        painter.drawRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    }
};

} // namespace

ExpressCollectionViewCell::ExpressCollectionViewCell(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setObjectName(QLatin1String(kReuseIdentifier));
    initUI();
}

void ExpressCollectionViewCell::initUI()
{
    const qreal w = width();
    const qreal h = height();
    auto *background = new CellBackground(this);
    background->setGeometry(rect());

    m_expressIcon = new KZAppIconView(this);
    m_expressIcon->setObjectName(QStringLiteral("expressIcon"));
    // The icon is centred across and sits 7.5 px above the vertical centre. For an 85×100 frame it
    // is (20, 20, 45, 45), so the name starts at y 63 and the badge sits at (65, 20), just off the
    // icon's top-right corner.
    const QRectF icon(w / 2 - 22.5, (h - 60) / 2, 45, 45);
    m_expressIcon->setGeometry(icon.toRect());

    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setGeometry(QRectF(w / 2 - 40, icon.bottom() - 2, 80, 30).toRect());
    m_nameLabel->setFont(helvetica(12));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    m_nameLabel->setAttribute(Qt::WA_TranslucentBackground);

    m_unreadIcon = new QLabel(this);
    m_unreadIcon->setObjectName(QStringLiteral("unreadIcon"));
    m_unreadIcon->setGeometry(QRectF(icon.right(), icon.top(), 12, 12).toRect());
    m_unreadIcon->setScaledContents(true);
    m_unreadIcon->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("icon_unread")));
    m_unreadIcon->hide();
}

KZExpressAppModel ExpressCollectionViewCell::moreRecord()
{
    KZExpressAppModel more;
    more.appName = QStringLiteral("更多");
    more.appIconUrl = QLatin1String(kMoreMarker);
    return more;
}

void ExpressCollectionViewCell::setCellData(const std::optional<KZExpressAppModel> &model)
{
    // No record clears the text, badge and icon, so a reused tile keeps nothing from its last
    // record.
    if (!model) {
        m_nameLabel->setText(QString());
        m_unreadIcon->hide();
        m_expressIcon->setImage(QPixmap());
        return;
    }
    // A long name ends in an ellipsis, as on the app centre's tiles.
    m_nameLabel->setText(
        m_nameLabel->fontMetrics().elidedText(model->appName, Qt::ElideRight, m_nameLabel->contentsRect().width()));
    m_nameLabel->setToolTip(model->appName);
    // The badge is hidden first; isUpdateIcon shows it again only for an installed app with an
    // update.
    m_unreadIcon->hide();
    isUpdateIcon(*model);
    // The "more" tile uses the bundled image and never builds a server URL.
    if (model->appIconUrl == QLatin1String(kMoreMarker)) {
        m_expressIcon->setImage(KitImage::imageNamed(QLatin1String(kMoreMarker)));
        return;
    }
    m_expressIcon->setAppIconWithAppId(model->appId,
                                       GlobalData::shareInstance().qnServerCode.downloadUrl + model->appIconUrl);
}

void ExpressCollectionViewCell::isUpdateIcon(const KZExpressAppModel &model)
{
    // Reads every installed app on each call. The last record with the same appId sets the badge;
    // with no match the badge keeps its current state.
    for (const KZAppModel &app : KZAppOperations::queryAllApps()) {
        if (app.appId == model.appId)
            m_unreadIcon->setHidden(!app.isHasUpdateMsg);
    }
}

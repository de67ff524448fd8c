#pragma once

#include "KZExpressAppModel.h"

#include <QRect>
#include <QWidget>

#include <optional>

class KZAppIconView;
class QLabel;

// One tile of the portal's quick-launch strip: the app's icon, its name and
// the update badge. A record whose appIconUrl is kMoreMarker shows the tile
// "更多". The subviews are laid out once, from the frame given at creation.
// Main thread.
class ExpressCollectionViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kReuseIdentifier = "ExpressCollectionViewCell";
    static constexpr const char *kMoreMarker = "expressAppMore";

    explicit ExpressCollectionViewCell(const QRect &frame, QWidget *parent = nullptr);

    // Fills the tile; none empties it.
    void setCellData(const std::optional<KZExpressAppModel> &model);
    // Shows the badge when the installed app of the record has an update.
    void isUpdateIcon(const KZExpressAppModel &model);

    // The record of the tile "更多".
    static KZExpressAppModel moreRecord();

    KZAppIconView *expressIcon() const { return m_expressIcon; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *unreadIcon() const { return m_unreadIcon; }

private:
    void initUI();

    KZAppIconView *m_expressIcon = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_unreadIcon = nullptr;
};

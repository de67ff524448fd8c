/*
 * Builds grid items for apps or for the add tile, and makes an item's full app record only when it
 * is first read. An item made from a compact tile record keeps just the fields a tile shows;
 * model() moves them into a full KZAppModel on the first dereference and empties the compact
 * record.
 */
#include "KZScrollGridItem.h"

#include "KitImage.h"

std::shared_ptr<KZScrollGridItem> KZScrollGridItem::itemWithModel(const std::optional<KZAppModel> &model,
                                                                  const QSizeF &size, qint64 tag, bool editable,
                                                                  bool removeable)
{
    // A shared pointer, so the grid and its owner hold the same item.
    return std::make_shared<KZScrollGridItem>(model, size, tag, editable, removeable);
}

std::shared_ptr<KZScrollGridItem> KZScrollGridItem::itemWithModel(KZScrollGridAppModel model, const QSizeF &size,
                                                                  qint64 tag, bool editable, bool removeable,
                                                                  const QPixmap &image)
{
    return std::make_shared<KZScrollGridItem>(std::move(model), size, tag, editable, removeable, image);
}

KZAppModel &KZScrollGridAppModel::model() const
{
    // Reading an absent app is a precondition failure in debug builds.
    Q_ASSERT(m_present);
    if (!m_model) {
        auto model = std::make_unique<KZAppModel>();
        // The fields are moved, not copied, and the compact record is reset after, so only m_model
        // holds them and appName() and appId() read from it from now on.
        model->appId = std::move(m_tile.appId);
        model->appName = std::move(m_tile.appName);
        model->appIcon = std::move(m_tile.appIcon);
        model->state = m_tile.state;
        model->isDefaultApp = m_tile.isDefaultApp;
        model->isHasUpdateMsg = m_tile.isHasUpdateMsg;
        m_tile = KZAppTile();
        m_model = std::move(model);
    }
    return *m_model;
}

QPixmap KZScrollGridItem::defaultAppImage()
{
    return KitImage::imageNamed(QStringLiteral("icon_app_default"));
}

KZScrollGridItem::KZScrollGridItem(const std::optional<KZAppModel> &model, const QSizeF &size, qint64 tag,
                                   bool editable, bool removeable)
    : KZScrollGridItem(model, size, tag, editable, removeable, defaultAppImage())
{}

KZScrollGridItem::KZScrollGridItem(KZScrollGridAppModel model, const QSizeF &size, qint64 tag, bool editable,
                                   bool removeable, const QPixmap &picture)
    : image(picture), imageSize(size), appModel(std::move(model)), tag(tag), isEditable(editable),
      isRemoveable(removeable)
{
    // An app tile takes its text from the app name without making the full record; the add tile
    // keeps empty text and its picture is replaced even when one was given.
    if (appModel)
        text = appModel.appName();
    else
        image = KitImage::imageNamed(QStringLiteral("new_shop"));
}

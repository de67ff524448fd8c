#include "KZScrollGridItem.h"

#include "KitImage.h"

std::shared_ptr<KZScrollGridItem> KZScrollGridItem::itemWithModel(const std::optional<KZAppModel> &model,
                                                                  const QSizeF &size, qint64 tag, bool editable,
                                                                  bool removeable)
{
    return std::make_shared<KZScrollGridItem>(model, size, tag, editable, removeable);
}

KZScrollGridItem::KZScrollGridItem(const std::optional<KZAppModel> &model, const QSizeF &size, qint64 tag,
                                   bool editable, bool removeable)
    : image(KitImage::imageNamed(QStringLiteral("icon_app_default"))), imageSize(size), appModel(model), tag(tag),
      isEditable(editable), isRemoveable(removeable)
{
    if (model)
        text = model->appName;
    else
        image = KitImage::imageNamed(QStringLiteral("new_shop"));
}

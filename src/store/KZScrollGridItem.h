#pragma once

#include "KZAppModel.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class KZScrollGridItemView;

// One tile of an icon grid: an app, or the add tile (no app). Shared between
// the grid and its owner, so that both speak of the same tile.
class KZScrollGridItem {
public:
    using Action = std::function<void(KZScrollGridItemView *tile)>;

    static std::shared_ptr<KZScrollGridItem> itemWithModel(const std::optional<KZAppModel> &model, const QSizeF &size,
                                                           qint64 tag, bool editable, bool removeable);
    // With the given picture instead of the default one, which a long list
    // looks up once rather than once per tile.
    static std::shared_ptr<KZScrollGridItem> itemWithModel(std::optional<KZAppModel> model, const QSizeF &size,
                                                           qint64 tag, bool editable, bool removeable,
                                                           const QPixmap &image);
    KZScrollGridItem(const std::optional<KZAppModel> &model, const QSizeF &size, qint64 tag, bool editable,
                     bool removeable);
    KZScrollGridItem(std::optional<KZAppModel> model, const QSizeF &size, qint64 tag, bool editable, bool removeable,
                     const QPixmap &image);
    // The picture an app's tile starts with.
    static QPixmap defaultAppImage();

    QPixmap image;
    // Empty shows "应用商店".
    std::optional<QString> text;
    QSizeF imageSize;
    std::optional<KZAppModel> appModel;
    qint64 tag = 0;
    // The press goes to the action while the target lives.
    QPointer<QObject> target;
    Action action;
    QVariant userInfo;
    bool isEditable = false;
    bool isRemoveable = false;
    bool isLongPress = true;
    bool isHasUpdate = false;

    QString description() const { return userInfo.toString(); }
};

using KZScrollGridItemPtr = std::shared_ptr<KZScrollGridItem>;

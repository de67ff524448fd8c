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

// The app of a tile, read like an optional KZAppModel. A tile made from a
// KZAppTile keeps only what the tile shows; the whole record (those fields,
// the rest at their defaults) is made when a caller first reads it, so that
// a grid of thousands of apps holds a small record per app. Main thread.
class KZScrollGridAppModel {
public:
    KZScrollGridAppModel() = default;
    KZScrollGridAppModel(std::nullopt_t) {}
    KZScrollGridAppModel(const KZAppModel &model) : m_model(std::make_unique<KZAppModel>(model)), m_present(true) {}
    KZScrollGridAppModel(KZAppModel &&model) : m_model(std::make_unique<KZAppModel>(std::move(model))), m_present(true)
    {}
    KZScrollGridAppModel(const std::optional<KZAppModel> &model)
    {
        if (model)
            *this = KZScrollGridAppModel(*model);
    }
    KZScrollGridAppModel(std::optional<KZAppModel> &&model)
    {
        if (model)
            *this = KZScrollGridAppModel(std::move(*model));
    }
    explicit KZScrollGridAppModel(KZAppTile &&tile) : m_tile(std::move(tile)), m_present(true) {}
    KZScrollGridAppModel(const KZScrollGridAppModel &other)
        : m_tile(other.m_tile), m_model(other.m_model ? std::make_unique<KZAppModel>(*other.m_model) : nullptr),
          m_present(other.m_present)
    {}
    KZScrollGridAppModel &operator=(const KZScrollGridAppModel &other)
    {
        if (this != &other)
            *this = KZScrollGridAppModel(other);
        return *this;
    }
    KZScrollGridAppModel(KZScrollGridAppModel &&) noexcept = default;
    KZScrollGridAppModel &operator=(KZScrollGridAppModel &&) noexcept = default;

    bool has_value() const { return m_present; }
    explicit operator bool() const { return m_present; }
    const KZAppModel &operator*() const { return model(); }
    KZAppModel &operator*() { return model(); }
    const KZAppModel *operator->() const { return &model(); }
    KZAppModel *operator->() { return &model(); }
    const KZAppModel &value() const { return model(); }
    // The name and id without making the whole record.
    const QString &appName() const { return m_model ? m_model->appName : m_tile.appName; }
    const QString &appId() const { return m_model ? m_model->appId : m_tile.appId; }
    // What a tile shows, while the whole record is not made; else null.
    KZAppTile *compactTile() { return m_present && !m_model ? &m_tile : nullptr; }

private:
    KZAppModel &model() const;

    mutable KZAppTile m_tile;
    mutable std::unique_ptr<KZAppModel> m_model;
    bool m_present = false;
};

// One tile of an icon grid: an app, or the add tile (no app). Shared between
// the grid and its owner, so that both speak of the same tile.
class KZScrollGridItem {
public:
    using Action = std::function<void(KZScrollGridItemView *tile)>;

    static std::shared_ptr<KZScrollGridItem> itemWithModel(const std::optional<KZAppModel> &model, const QSizeF &size,
                                                           qint64 tag, bool editable, bool removeable);
    // With the given picture instead of the default one, which a long list
    // looks up once rather than once per tile.
    static std::shared_ptr<KZScrollGridItem> itemWithModel(KZScrollGridAppModel model, const QSizeF &size, qint64 tag,
                                                           bool editable, bool removeable, const QPixmap &image);
    KZScrollGridItem(const std::optional<KZAppModel> &model, const QSizeF &size, qint64 tag, bool editable,
                     bool removeable);
    KZScrollGridItem(KZScrollGridAppModel model, const QSizeF &size, qint64 tag, bool editable, bool removeable,
                     const QPixmap &image);
    // The picture an app's tile starts with.
    static QPixmap defaultAppImage();

    QPixmap image;
    // Empty shows "应用商店".
    std::optional<QString> text;
    QSizeF imageSize;
    KZScrollGridAppModel appModel;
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

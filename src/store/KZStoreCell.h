#pragma once

#include "KZAppModel.h"

#include <QString>
#include <QWidget>

class KZAppIconView;
class KZButton;
class KZCircleView;
class KZElidedLabel;
class QLabel;

// A row of the store list and of its search results: icon, name, two lines
// of description, the state button on the right and, in the same place, the
// download ring. The page sets which of the two shows.
class KZStoreCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 73;
    static constexpr const char *kReuseIdentifier = "KZStoreCell";

    // Built for a row as wide as the given screen width.
    explicit KZStoreCell(int screenWidth = 320, QWidget *parent = nullptr);

    void setAppInfo(const KZAppModel &model);
    void setUIColorForTheme(const QString &theme);
    void setSelected(bool selected);

    QString appId() const { return m_appId; }
    KZAppIconView *appIcon() const { return m_appIcon; }
    KZElidedLabel *nameLabel() const { return m_nameLabel; }
    KZElidedLabel *descLabel() const { return m_descLabel; }
    KZButton *stateButton() const { return m_stateButton; }
    KZCircleView *circularProgressView() const { return m_circularProgressView; }
    QLabel *lineImg() const { return m_lineImg; }
    QWidget *selectedView() const { return m_selectedView; }

protected:
    // The right-hand parts follow the row's width: a table with a scroll bar
    // gives its rows less than the screen.
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_appId;
    QWidget *m_selectedView;
    KZAppIconView *m_appIcon;
    KZElidedLabel *m_nameLabel;
    KZElidedLabel *m_descLabel;
    QLabel *m_lineImg;
    KZButton *m_stateButton;
    KZCircleView *m_circularProgressView;
    QColor m_background;
    QColor m_selectedBackground;
};

#pragma once

#include <QLabel>
#include <QWidget>

class TabBarBadageView;

// A row of a message-centre list of sub-apps: icon, name, description and an
// unread badge on the icon's corner.
class KZMsgCenterCell : public QWidget {
    Q_OBJECT
public:
    explicit KZMsgCenterCell(QWidget *parent = nullptr);

    void setUIColorForTheme(const QString &themeKey);
    // 0 hides the badge; above 99 it shows "99+".
    void setUnreadNumber(qint64 number);
    void setSelectedBackground(bool shown);

    QLabel *IconImgView = nullptr;
    QLabel *nameLab = nullptr;
    QLabel *describeLab = nullptr;
    TabBarBadageView *badageView = nullptr;
    QLabel *lineImg = nullptr;
    QWidget *selectedView = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

#pragma once

#include "KZAppMsgModel.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class AppMsgListCell;

class MsgListCellDelegate {
public:
    virtual ~MsgListCellDelegate() = default;
    virtual void TapSelectBtn(AppMsgListCell *cell) = 0;
};

// One row of the message list: "【title】", the time, the content, the
// fold mark and, in the open row, the button that opens the message's page.
// A left swipe offers "删除" when the list allows it.
class AppMsgListCell : public QWidget {
    Q_OBJECT
public:
    explicit AppMsgListCell(QWidget *parent = nullptr);

    void setUIColorForTheme(const QString &themeKey);
    // The select button's action: tells the delegate.
    void selectBtn();

    MsgListCellDelegate *delegate = nullptr;
    KZAppMsgModel msgModel;
    QLabel *msgNameLab = nullptr;
    QLabel *msgDateLab = nullptr;
    QLabel *msgContentLab = nullptr;
    QPushButton *selectBtnView = nullptr; // the select button
    QLabel *accessoryImgView = nullptr;
    QLabel *lineImg = nullptr;
    QWidget *selectedView = nullptr;
    QPushButton *deleteButton = nullptr;
    bool isRead = false;

    void setSelectedBackground(bool shown);
    void showDeleteButton(bool shown);

signals:
    void tapped();
    void swipedLeft();
    void deleteConfirmed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPoint m_pressAt;
    bool m_pressed = false;
};

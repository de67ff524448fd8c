#pragma once

#include "UserInfoModel.h"

#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

// A bottom sheet over a dimmed backdrop with one button per stored customer
// number; a tap makes that number the one in use and posts "KAccountSwitch".
// With no stored number it only says so. Built complete when made; the maker
// adds it to a window or view. Main thread.
class KZUserSwitchView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowPitch = 45;

    explicit KZUserSwitchView(const QRect &frame, QWidget *parent = nullptr);
    ~KZUserSwitchView() override;

    // The sheet's frame and the buttons' frames inside it for n numbers on
    // a screen of the width and height.
    struct Geometry {
        QRect sheet;
        QList<QRect> buttons;
        QRect cancel;
    };
    static Geometry geometryFor(int count, int screenWidth, int screenHeight);

    void viewMoreDidUser();
    void userBtnClip(int index);
    void cancalClip();
    void setUIColorForTheme(const QString &themeKey);

    QWidget *buttomView() const { return m_buttomView; }
    QList<std::shared_ptr<UserInfoModel>> userArray() const { return m_userArray; }
    QList<QPushButton *> userButtons() const { return m_userButtons; }
    QPushButton *cancelButton() const { return m_cancalBtn; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void removeFromSuperview();
    void styleButton(QPushButton *button, const QString &normal, const QString &down, const QString &background);

    QWidget *m_buttomView = nullptr;
    QList<std::shared_ptr<UserInfoModel>> m_userArray;
    QList<QPushButton *> m_userButtons;
    QPushButton *m_cancalBtn = nullptr;
    QColor m_dimming = Qt::transparent;
};

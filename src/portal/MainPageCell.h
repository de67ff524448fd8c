#pragma once

#include "KZAppModel.h"
#include "KZCircleView.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class KZAppIconView;
class KZElidedLabel;
class MainPageCell;
class QLabel;
class QPushButton;
class TabBarBadageView;

class MainPageCellDelegate {
public:
    virtual ~MainPageCellDelegate() = default;
    // Optional: the user cancelled the download the cell's ring shows.
    virtual void cancelAppDownLoad(MainPageCell *) {}
};

// A table row for one sub-app: icon with its install mask, name, two lines
// of description, the unread badge and the download ring with its cancel
// button. The content slides aside to show a more and a delete button.
// Main thread.
class MainPageCell : public QWidget, public KZCircleViewDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 73;
    static constexpr const char *kSyncMask = "icon_app_sync_mask.png";
    static constexpr const char *kDefaultMask = "icon_app_default_mask.png";

    // Built for a row as wide as the given screen width.
    explicit MainPageCell(int screenWidth = 320, QWidget *parent = nullptr);

    void setAppInfo(const KZAppModel &model);
    // Below 1: the ring shows that fraction; 1 or more: the ring goes.
    void setPercent(double percent);
    // 0 hides the badge; above 99 shows "99+".
    void setUnreadNumber(qint64 number);
    void setUIColorForTheme(const QString &theme);
    void setSelected(bool selected);
    // The content slides aside (or back) over the two buttons.
    void setButtonsShown(bool shown);

    // KZCircleViewDelegate: the ring's cancel button.
    void cancelDownloadAPP(KZCircleView *circleView) override;

    // Not owned; may be null.
    void setMainPageDelegate(MainPageCellDelegate *delegate) { m_mainPageDelegate = delegate; }
    MainPageCellDelegate *mainPageDelegate() const { return m_mainPageDelegate; }

    QWidget *contentView() const { return m_contentView; }
    KZAppIconView *IconImgView() const { return m_iconImgView; }
    QLabel *appMaskImgView() const { return m_appMaskImgView; }
    // The bundle picture the mask shows ("" before any).
    QString maskImageName() const { return m_maskImageName; }
    KZElidedLabel *nameLab() const { return m_nameLab; }
    KZElidedLabel *describeLab() const { return m_describeLab; }
    TabBarBadageView *badageView() const { return m_badageView; }
    QLabel *lineImg() const { return m_lineImg; }
    QWidget *selectedView() const { return m_selectedView; }
    KZCircleView *circularProgressView() const { return m_circularProgressView; }
    QPushButton *moreButton() const { return m_moreButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }

private:
    QWidget *m_contentView;
    QPushButton *m_moreButton;
    QPushButton *m_deleteButton;
    KZAppIconView *m_iconImgView;
    QLabel *m_appMaskImgView;
    QString m_maskImageName;
    KZElidedLabel *m_nameLab;
    KZElidedLabel *m_describeLab;
    TabBarBadageView *m_badageView;
    QLabel *m_lineImg;
    QWidget *m_selectedView;
    KZCircleView *m_circularProgressView;
    MainPageCellDelegate *m_mainPageDelegate = nullptr;
};

#pragma once

#include "KZAreaModel.h"
#include "KZBaseViewController.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include <optional>

class KZLinkShare;
class KZNodeSwitch;
class SettingCell;

// The root page of the "mine" tab: a grouped table with the header row
// (avatar, "欢迎您" and the user's name or "未登录") and the rows
// "应用账号管理", "设置", "帮助与反馈", "分享", "关于" and "退出登录", each
// opening the page or sheet that does the work. It follows theme changes,
// and "logoffSuccess" reloads it and returns the tabs to the portal. It also
// carries the node switch to another province. Main thread.
class KZMyselfViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kSections = 6;
    static constexpr int kHeaderRowHeight = 75;
    static constexpr int kRowHeight = 50;

    explicit KZMyselfViewController(QWidget *parent = nullptr);
    ~KZMyselfViewController() override;

    static int numberOfRowsInSection(int section) { return section == 3 ? 2 : 1; }
    static int heightForRowAtIndexPath(int section) { return section == 0 ? kHeaderRowHeight : kRowHeight; }
    static qreal heightForHeaderInSection(int section) { return section == 0 ? 18 : 0.1; }

    // Rebuilds every row from the login state and the theme.
    void reloadData();
    // The row's cell; null before the table is made.
    SettingCell *cellForRow(int section, int row) const;
    void didSelectRowAtIndexPath(int section, int row);

    void themeDidChanged(const QString &theme);
    void setUIColorForTheme(const QString &theme);
    // Observer of "logoffSuccess".
    void logoffSuccess();

    // The node switch (nothing in the tab opens a province picker).
    void changePickerData(const std::optional<KZAreaModel> &area);
    KZNodeSwitch *nodeSwitch() const { return m_nodeSwitch; }
    // The sending side of the share sheet opened from the "分享" row.
    KZLinkShare *linkShare() const { return m_linkShare; }

    QScrollArea *tableView() const { return m_tableView; }
    QLabel *headImg() const { return m_headImg; }
    QLabel *nameLabel() const { return m_nameLabel; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void initUI();
    void fillHeader(SettingCell *cell);
    void pushPage(ViewController *page, bool hideBottomBar);

    QPointer<QScrollArea> m_tableView;
    QPointer<QWidget> m_tableContent;
    QPointer<QLabel> m_headImg;
    QPointer<QLabel> m_nameLabel;
    QList<QList<SettingCell *>> m_cells;
    KZNodeSwitch *m_nodeSwitch = nullptr;
    KZLinkShare *m_linkShare = nullptr;
    QString m_theme;
};

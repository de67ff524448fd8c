#pragma once

#include "AppMsgListCell.h"
#include "KZAppModel.h"
#include "KZAppMsgModel.h"
#include "KZBaseViewController.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <optional>

// "消息列表": the messages with a page of one sub-app. Tapping a row opens
// it (read, folded out with the button to the message's page); tapping it
// again folds it; a left swipe offers deletion while no row is open. Set the
// app before the page loads. Main thread.
class KZAppMsgViewController : public KZBaseViewController, public MsgListCellDelegate {
    Q_OBJECT
public:
    explicit KZAppMsgViewController(QWidget *parent = nullptr);

    void setAppModel(const KZAppModel &app) { m_appModel = app; }
    KZAppModel appModel() const { return m_appModel; }

    void initData();
    void showView();
    void ReloadViewState();
    void setUIColorForTheme(const QString &themeKey);
    void back();
    void goAppBtnClip();
    void TapSelectBtn(AppMsgListCell *cell) override;

    // The table's operations, also what a tap or a swipe runs. Rows are read
    // from the table a page at a time, when first shown.
    int numberOfRows() const { return m_rowCount; }
    int heightForRow(int row) const;
    void didSelectRow(int row);
    bool canEditRow(int row) const;
    // Deletes the row; false (nothing changed) while a row is open.
    bool commitDeletion(int row);

    // The message of a row (read then if it was not yet).
    KZAppMsgModel messageAt(int row) const;
    // How many rows have been read from the table.
    int loadedRows() const { return int(m_rows.size()); }
    bool isOpen() const { return m_isOpen; }
    std::optional<int> selectedIndex() const { return m_selectedIndex; }
    // The row's cell while it is on the screen (only those rows are made).
    AppMsgListCell *cellForRow(int row) const { return m_cells.value(row); }
    QScrollArea *dataTableView() const { return m_dataTableView; }
    QLabel *noMsgImg() const { return m_noMsgImg; }
    QLabel *noDataLab() const { return m_noDataLab; }
    QPushButton *goAppBtn() const { return m_goAppBtn; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Drops every made row and makes those on the screen again.
    void reloadData();
    // Places the rows on the screen, making the missing ones from spare
    // cells; rows in `changed` are filled again.
    void layoutRows(const QList<int> &changed = {});
    int rowTop(int row) const;
    int rowAtY(int y) const;
    AppMsgListCell *makeCell();
    void configureCell(AppMsgListCell *cell, int row);
    int contentHeight(const QString &text) const;
    // Re-reads the count; the rows are read again as they are shown.
    void reloadRows();
    void storeUnreadCount();
    void layoutViews();

    KZAppModel m_appModel;
    int m_rowCount = 0;
    mutable QHash<int, KZAppMsgModel> m_rows; // the rows read so far
    QMap<int, AppMsgListCell *> m_cells;      // the rows on the screen
    QList<AppMsgListCell *> m_spareCells;
    QPointer<QScrollArea> m_dataTableView;
    QPointer<QWidget> m_tableContent;
    QPointer<QLabel> m_noMsgImg;
    QPointer<QLabel> m_noDataLab;
    QPointer<QWidget> m_bottomBar;
    QPointer<QPushButton> m_goAppBtn;
    bool m_isOpen = false;
    std::optional<int> m_selectedIndex;
};

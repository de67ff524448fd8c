#pragma once

#include "KZAppModel.h"
#include "KZBaseViewController.h"
#include "KZCircleView.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class KZStoreCell;
class KZStoreSearchBar;
class QLabel;
class TableView;
struct Notification;

// The app store: the apps with updates, the other apps of the device and the
// platform's catalogue ten entries at a time, each row with its state button
// or download ring, and a search of the catalogue. Follows the download
// manager's notifications, which arrive on the main thread. Main thread.
class KZStoreViewController : public KZBaseViewController, public KZCircleViewDelegate {
    Q_OBJECT
public:
    using Model = std::shared_ptr<KZAppModel>;

    static constexpr int kListTag = 101;
    static constexpr int kSearchTag = 102;
    static constexpr int kListKind = 1000;
    static constexpr int kPageSize = 10;

    explicit KZStoreViewController(QWidget *parent = nullptr);
    // Keeps the user type, which nothing reads.
    explicit KZStoreViewController(qint32 userType, QWidget *parent = nullptr);
    ~KZStoreViewController() override;

    // The list's rows; installed apps not yet shown, tapped or named by a
    // notice hold only what orders them (see KZAppModel::isPartial).
    QList<Model> saleAppArray() const { return m_saleAppArray; }
    QList<Model> serchResultArray() const { return m_serchResultArray; }
    qint64 salePage() const { return m_salePage; }
    QString searchString() const { return m_searchString; }
    TableView *saleTableView() const { return m_saleTableView; }
    TableView *searchResultsTable() const { return m_searchTableView; }
    KZStoreSearchBar *searchAppBar() const { return m_searchAppBar; }
    QLabel *noSaleDataImg() const { return m_noSaleDataImg; }
    QLabel *noSaleDataLab() const { return m_noSaleDataLab; }

    // Loads the page of the list from the given running count.
    void getAppList(int kind, qint64 page);
    // The state button or the ring of a row of one of the two tables.
    void accessoryButtonTapped(TableView *table, int row);
    void cancelDownloadAPP(KZCircleView *circleView) override;
    void backAction();

    // The row's look for a state (0..3; anything else changes nothing).
    static void updateCell(KZStoreCell *cell, qint32 state);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initStoreUI();
    void layoutViews();
    void setUIColorForTheme(const QString &theme);
    QWidget *cellForRow(TableView *table, int row, QWidget *reusable);
    void selectRow(TableView *table, int row);
    QList<Model> sortArr(const QList<Model> &models) const;
    // An empty list shows the empty state with the text: "暂无数据", or why
    // the list could not be had.
    void judgeListEmpty(const QString &emptyText = {});
    void reloadTable(TableView *table);

    // Reads the rest of a partly read row; what the list changed stays.
    static void complete(const Model &model);
    Model modelWithId(const QString &appId) const;
    KZStoreCell *visibleCellWithId(const QString &appId) const;
    void updateAppModel(const QString &appId, qint32 state);
    void updateCellByAppId(const QString &appId, qint32 state);
    void setCellProgressByAppId(const QString &appId, double percent);

    void updateAppSuccess(const Notification &notification);
    void updateAppFailed(const Notification &notification);
    void updateAppProgress(const Notification &notification);
    void cancelDownLoadAPP(const Notification &notification);
    void appOffline(const QString &appId);
    void appUpdateMsgReceived(const QString &appId);

    void openNativeApp(KZStoreCell *cell, const Model &model);
    void startSearch();
    void searchTextChanged(const QString &text);
    void cancelSearch();
    void showSearchResults(bool shown);

    TableView *m_saleTableView = nullptr;
    TableView *m_searchTableView = nullptr;
    KZStoreSearchBar *m_searchAppBar = nullptr;
    QLabel *m_noSaleDataImg = nullptr;
    QLabel *m_noSaleDataLab = nullptr;
    QList<Model> m_saleAppArray;
    QList<Model> m_serchResultArray;
    qint64 m_salePage = 0;
    qint64 m_appState = 0;
    QPointer<KZStoreCell> m_thirdAppcell;
    Model m_tmpThirdAppModel;
    bool m_askingToAdd = false;
    QString m_searchString;
    qint32 m_storeUserType = 0;
    QString m_theme;
};

#pragma once

#include "KZAppModel.h"
#include "KZAppOperations.h"
#include "KZBaseViewController.h"
#include "KZExpressAppModel.h"
#include "KZScrollGridEditView.h"

#include <QList>
#include <QString>

#include <memory>

class KZMainPageControl;
class QLabel;
class QPushButton;
struct Notification;

// The app centre "应用中心": the user's quick-launch strip ("已添加", at most
// seven icons) above the user's apps ("我的应用") with the add tile. A tap on
// an app adds it to the strip; "编辑" arranges the strip; a long press on an
// app arranges or uninstalls apps. The strip is stored per user and sent to
// the platform for a logged-in user; leaving the page posts
// "KUPDATE_APPSQLIST". Made with no arguments and pushed. Main thread.
class KZLocalAppViewController : public KZBaseViewController, public DDGridEditViewDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxExpressApps = 7;

    explicit KZLocalAppViewController(QWidget *parent = nullptr);
    ~KZLocalAppViewController() override;

    // Whose strip the device shows: the logged-in user's code, else "guest".
    static QString expressUserKey();

    KZScrollGridEditView *editView() const { return m_editView; }
    KZScrollGridEditView *gridView() const { return m_gridView; }
    KZMainPageControl *pageControl() const { return m_pageControl; }
    QPushButton *editeBtn() const { return m_editeBtn; }
    // The button shows "完成": the strip is being edited.
    bool isEditSelected() const { return m_editSelected; }
    QLabel *discriptionLab() const { return m_discriptionLab; }
    // The apps of the grid "我的应用" (what their tiles show).
    QList<KZAppModel> appDataArray() const;
    QList<KZScrollGridItemPtr> addAppArray() const { return m_addAppArray; }
    QList<KZExpressAppModel> appDataArrayTwo() const { return m_appDataArrayTwo; }
    QList<KZScrollGridItemPtr> addAppArrayTwo() const { return m_addAppArrayTwo; }
    quint64 numberVertical() const { return m_numberVertical; }
    quint64 countPage() const { return m_countPage; }

    // Rebuilds both grids from the tables.
    void reloadGridView();
    // "编辑" / "完成".
    void clickEditing();
    // A tap on an app of "我的应用": adds it to the strip.
    void menuItemGridViewPressed(KZScrollGridItemView *tile);
    // The add tile: opens the store.
    void addNewItem();
    // Stores the strip, and sends it for a logged-in user.
    void changeDataArr();
    void synDesktopInfo();
    // Opens a tile's app by its state.
    void menuItemEditViewPressed(KZScrollGridItemView *tile);
    void backAction();

    void gridViewDidRemoveItem(KZScrollGridEditView *gridView, const KZScrollGridItemPtr &item) override;
    void gridViewDidInsertItem(KZScrollGridEditView *gridView, const KZScrollGridItemPtr &item,
                               const KZScrollGridItemPtr &toItem) override;
    void scrollViewWillBeginDecelerating(KZScrollGridView *scrollView) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void initData();
    void initUI();
    void initGridView();
    void reloadThisMainView();
    void updatePageControl();
    KZScrollGridItemPtr expressItem(const KZAppModel &app, bool fromReload, qint64 tag);
    // The compact app of the grid's record at a position, read into by a
    // reload: a record nothing else holds is kept, else made anew.
    KZAppTile &appTileAt(qsizetype position, const QPixmap &image);
    // The rest of a record from its app, as a new one would be.
    void setAppItem(KZScrollGridItem &record, qint64 tag, const QPixmap &image);
    void installAppEnd(const Notification &notification);
    void installAppFailed(const Notification &notification);
    void appOffLine(const QString &appId);
    QString getAppName(const QString &appId) const;

    KZScrollGridEditView *m_editView = nullptr;
    KZScrollGridEditView *m_gridView = nullptr;
    KZMainPageControl *m_pageControl = nullptr;
    QLabel *m_addAppLab = nullptr;
    QLabel *m_discriptionLab = nullptr;
    QLabel *m_myAppLab = nullptr;
    QPushButton *m_editeBtn = nullptr;
    QList<KZScrollGridItemPtr> m_addAppArray;
    QList<KZExpressAppModel> m_appDataArrayTwo;
    QList<KZScrollGridItemPtr> m_addAppArrayTwo;
    std::optional<KZAppModel> m_selectModel;
    quint64 m_numberHorizontal = 4;
    quint64 m_numberVertical = 0;
    quint64 m_countPage = 0;
    bool m_editSelected = false;
};

#pragma once

#include "KZAppModel.h"
#include "KZBaseViewController.h"

#include <QList>

class QLabel;
class TableView;

// "选择已安装应用": lists the installed apps with a tick on the favourites;
// taps tick and untick, "确定" stores the favourites and unpins the unticked
// apps. Leaving by the back button stores nothing. Main thread.
class KZAllAppViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZAllAppViewController(QWidget *parent = nullptr);

    QList<KZAppModel> dataArray() const { return m_dataArray; }
    QList<KZAppModel> selectArray() const { return m_selectArray; }
    QList<KZAppModel> cancelArray() const { return m_cancelArray; }
    TableView *dataTableView() const { return m_dataTableView; }
    QLabel *noDataImg() const { return m_noDataImg; }
    QLabel *noDataLab() const { return m_noDataLab; }

    void selectRow(int row);
    // "确定".
    void collectBtnClip();
    void back();
    void setUIColorForTheme(const QString &theme);

protected:
    void viewDidLoad() override;

private:
    void initUI();
    void initData();
    QWidget *cellForRow(int row, QWidget *reusable);
    bool isSelected(const QString &appId) const;

    QList<KZAppModel> m_dataArray;
    QList<KZAppModel> m_selectArray;
    QList<KZAppModel> m_cancelArray;
    // The rows' ticks, by row.
    QList<bool> m_choosed;
    TableView *m_dataTableView = nullptr;
    QLabel *m_noDataImg = nullptr;
    QLabel *m_noDataLab = nullptr;
};

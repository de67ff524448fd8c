#pragma once

#include "KZAppModel.h"
#include "KZBaseViewController.h"

#include <QList>

class QLabel;
class TableView;

// "选择摇一摇打开的应用": lists the installed apps with a check mark on the one
// that shaking opens; choosing a row links that app alone with shaking,
// switches shake-to-open on and closes the page. Main thread.
class KZSelectShakeAppViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZSelectShakeAppViewController(QWidget *parent = nullptr);

    QList<KZAppModel> allDataArray() const { return m_allDataArray; }
    TableView *tableView() const { return m_tableView; }
    QLabel *noMsgImg() const { return m_noMsgImg; }
    QLabel *noDataLab() const { return m_noDataLab; }

    void selectRow(int row);
    void backAction();

protected:
    void viewDidLoad() override;

private:
    void initUI();
    void initData();
    void setUIColor();
    QWidget *cellForRow(int row, QWidget *reusable);

    QList<KZAppModel> m_allDataArray;
    TableView *m_tableView = nullptr;
    QLabel *m_noMsgImg = nullptr;
    QLabel *m_noDataLab = nullptr;
};

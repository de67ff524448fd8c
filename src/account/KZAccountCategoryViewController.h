#pragma once

#include "GlobalData.h"
#include "KZBaseViewController.h"

#include <QList>
#include <optional>

class QLabel;
class TableView;

// "应用账号类别": one row per account type of the bound customer numbers,
// with the count of numbers on the right. It asks for the list once, when it
// loads, and shows the records of that answer from then on. Main thread.
class KZAccountCategoryViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZAccountCategoryViewController(QWidget *parent = nullptr);
    ~KZAccountCategoryViewController() override;

    void back();
    void handleEmptyView();
    void getAccountListRequest();
    void setUIColorForTheme(const QString &themeKey);
    // Pushes the list page of the category.
    void selectRow(int row);

    TableView *dataTableView() const { return m_dataTableView; }
    // The categories shown; absent before the first answer.
    const std::optional<QList<GlobalData::ConsNoGroup>> &dataArray() const { return m_dataArray; }
    QLabel *emptyImgView() const { return m_emptyImgView; }
    QLabel *noDataLab() const { return m_noDataLab; }

protected:
    void viewDidLoad() override;

private:
    void initUI();

    TableView *m_dataTableView = nullptr;
    std::optional<QList<GlobalData::ConsNoGroup>> m_dataArray;
    QLabel *m_emptyImgView = nullptr;
    QLabel *m_noDataLab = nullptr;
    QString m_failure; // why the last list request failed; empty after an answer
};

#pragma once

#include "KZBaseViewController.h"
#include "UserInfoModel.h"

#include <QList>
#include <memory>

class QLabel;
class TableView;

// The customer numbers of one account type, the default ones marked
// "(默认)", nicknames on the right and a hint under the last row. It shows
// the records handed to it, which are the session's own. Main thread.
class KZAccountInfoViewController : public KZBaseViewController {
    Q_OBJECT
public:
    using Record = std::shared_ptr<UserInfoModel>;

    explicit KZAccountInfoViewController(QWidget *parent = nullptr);
    ~KZAccountInfoViewController() override;

    QString myTitle() const { return m_myTitle; }
    void setMyTitle(const QString &title) { m_myTitle = title; }
    QList<Record> itemArray() const { return m_itemArray; }
    void setItemArray(const QList<Record> &items) { m_itemArray = items; }

    void back();
    void setUIColorForTheme(const QString &themeKey);
    // Pushes the detail page of the number.
    void selectRow(int row);

    QList<Record> dataArray() const { return m_dataArray; }
    TableView *dataTableView() const { return m_dataTableView; }
    QLabel *describeLab() const { return m_describeLab; }

protected:
    void viewDidLoad() override;

private:
    void initUI();

    QString m_myTitle;
    QList<Record> m_itemArray;
    QList<Record> m_dataArray;
    TableView *m_dataTableView = nullptr;
    QLabel *m_describeLab = nullptr;
};

#pragma once

#include "KZAreaModel.h"
#include "ViewController.h"

#include <QList>
#include <QPointer>

class ProgressHud;
class QListWidget;
class QPushButton;

// The first-launch guide: a welcome, the province list and "立即体验", which
// picks the province's node and builds the main interface. Laid over the
// window (or over a hosting page, without the province choice).
class KZGuideViewController : public ViewController {
    Q_OBJECT
public:
    explicit KZGuideViewController(bool isSelect, QWidget *parent = nullptr);

    bool isSelect() const { return m_isSelect; }
    void setHostViewController(ViewController *page) { m_host = page; }
    ViewController *hostViewController() const { return m_host; }
    QListWidget *provinceList() const { return m_provinceList; }
    QPushButton *experienceBtn() const { return m_experienceBtn; }

    // Shows the stored provinces again.
    void reloadData();
    // "立即体验".
    void btnClick();
    void changePickerData(const KZAreaModel &area);
    void removeGuideView();

protected:
    void viewDidLoad() override;

private:
    void getProCodeListRequest();
    void closeAfterNodeChoice();
    void showBusy();
    void hideBusy();

    bool m_isSelect;
    QPointer<ViewController> m_host;
    QList<KZAreaModel> m_provinces;
    QListWidget *m_provinceList = nullptr;
    QPushButton *m_experienceBtn = nullptr;
    QPointer<ProgressHud> m_hud;
};

#pragma once

#include "KZBaseViewController.h"
#include "UserInfoModel.h"

#include <memory>

class KZImageButton;
class QLabel;
class TableView;

// One bound customer number with "设为默认" (not for the default one) and
// "解除绑定", each asked first; a success updates the session's list and
// the user table and shows the result page. The record is the session's own
// instance. Main thread.
class KZAccountDetailViewController : public KZBaseViewController {
    Q_OBJECT
public:
    enum Tag { kDefaultTag = 1, kDeleteTag = 3, kDefaultQuestionTag = 10, kDeleteQuestionTag = 11 };

    explicit KZAccountDetailViewController(QWidget *parent = nullptr);
    ~KZAccountDetailViewController() override;

    std::shared_ptr<UserInfoModel> userInfo() const { return m_userInfo; }
    void setUserInfo(std::shared_ptr<UserInfoModel> user) { m_userInfo = std::move(user); }

    // Where the two buttons go: a default number offers no "设为默认"; a
    // number without a nickname has one row less.
    struct Placement {
        QRect defaultBtn; // empty: not placed
        QRect deleteBtn;
        QRect table;
        QRect describeLab;
    };
    static Placement placementFor(bool isDefault, bool hasNickName);

    void buttonClip(int tag);
    void alertClicked(int alertTag, int buttonIndex);
    void setDefaultRequest();
    void unbindAccountRequest();
    // NO: the default marks of the session's list; YES: the list asked again.
    void updateAllAccountData(bool reload);
    void goSuccessView(int flag);
    void back();
    void setUIColorForTheme(const QString &themeKey);

    TableView *dataTableView() const { return m_dataTableView; }
    QLabel *describeLab() const { return m_describeLab; }
    KZImageButton *defaultBtn() const { return m_defaultBtn; }
    KZImageButton *deleteBtn() const { return m_deleteBtn; }

protected:
    void viewDidLoad() override;

private:
    void initUI();

    std::shared_ptr<UserInfoModel> m_userInfo;
    TableView *m_dataTableView = nullptr;
    QLabel *m_describeLab = nullptr;
    KZImageButton *m_defaultBtn = nullptr;
    KZImageButton *m_deleteBtn = nullptr;
    bool m_underWay = false;
};

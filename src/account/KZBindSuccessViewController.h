#pragma once

#include "KZBaseViewController.h"
#include "UserInfoModel.h"

#include <QPointer>

#include <memory>

class QLabel;
class QTimer;

// Confirms a finished account operation by its flag (0 phone bound, 1
// default set, 2 number unbound, 3 password changed, 4 password reset, 5
// registered) and returns by itself 2 s later to the page that fits: the
// stack's root, the customer-number categories or the login page. It offers
// no way back of its own. Main thread.
class KZBindSuccessViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZBindSuccessViewController(QWidget *parent = nullptr);
    ~KZBindSuccessViewController() override;

    static constexpr int kReturnMilliseconds = 2000;
    // How long the page stays (tests shorten it); returns the length replaced.
    static int setReturnMilliseconds(int milliseconds);

    qint32 successFlag() const { return m_successFlag; }
    void setSuccessFlag(qint32 flag) { m_successFlag = flag; }
    // The customer number whose binding is confirmed (flag 0).
    std::shared_ptr<UserInfoModel> userInfo() const { return m_userInfo; }
    void setUserInfo(std::shared_ptr<UserInfoModel> user) { m_userInfo = std::move(user); }

    void back() {}
    // The return, run once.
    void startDisppearTimer();
    void setUIColorForTheme(const QString &themeKey);

    QLabel *congratulateLab() const { return m_congratulateLab; }
    QLabel *successLab() const { return m_successLab; }
    QLabel *tipLab() const { return m_tipLab; }
    // The field lines of flag 0, those built (户号, 户名, 地址, 昵称).
    QList<QLabel *> fieldLabels() const;
    QLabel *picture() const { return m_picture; }

protected:
    void viewDidLoad() override;

private:
    void initUI();
    QLabel *addLabel(const QString &text, const QRect &frame, Qt::Alignment alignment, const QString &name);

    qint32 m_successFlag = 0;
    std::shared_ptr<UserInfoModel> m_userInfo;
    QLabel *m_picture = nullptr;
    QLabel *m_consNoLab = nullptr;
    QLabel *m_consNameLab = nullptr;
    QLabel *m_addressLab = nullptr;
    QLabel *m_nickNameLab = nullptr;
    QLabel *m_congratulateLab = nullptr;
    QLabel *m_successLab = nullptr;
    QLabel *m_tipLab = nullptr;
    QList<QLabel *> m_labels;
};

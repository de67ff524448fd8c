#pragma once

#include "KZBaseViewController.h"

#include <QJsonObject>
#include <QString>

// The portal page, root of the first tab. It runs the automatic login at
// start-up and ends the login on "logoffSuccess".
class KZPortalViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kNotFirstUseFlag = "NotFirstUseFlag";

    explicit KZPortalViewController(QWidget *parent = nullptr);

    // Logs in again with the stored values of the last login; returns at once.
    void autoLoginRequest();
    // loginName: what the user logs in with, when the request knows it.
    void autoLoginNetworkRequest(const QJsonObject &parameters, const QString &path, const QString &loginName = {});
    void logoffSuccess();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void initData();
};

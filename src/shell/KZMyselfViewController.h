#pragma once

#include "KZBaseViewController.h"

#include <QPointer>
#include <QPushButton>

// The "mine" page, root of the third tab.
class KZMyselfViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZMyselfViewController(QWidget *parent = nullptr);

    // Observer of "logoffSuccess": back to the portal tab.
    void logoffSuccess();
    // Pushes a new login page (bottom bar hidden).
    void openLogin();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    QPointer<QPushButton> m_loginButton;
};

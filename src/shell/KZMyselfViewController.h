#pragma once

#include "KZBaseViewController.h"

// The "mine" page, root of the third tab.
class KZMyselfViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZMyselfViewController(QWidget *parent = nullptr);

    // Observer of "logoffSuccess": back to the portal tab.
    void logoffSuccess();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};

#pragma once

#include "KZBaseViewController.h"

// The news page, root of the second tab.
class KZNewsViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZNewsViewController(QWidget *parent = nullptr);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};

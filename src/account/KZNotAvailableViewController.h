#pragma once

#include "KZBaseViewController.h"

// Stands where a page of a later release will be: a back button and a line
// saying that the function is not available yet.
class KZNotAvailableViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kNotice = "该功能暂未开放，敬请期待";

    explicit KZNotAvailableViewController(QWidget *parent = nullptr);

protected:
    void viewDidLoad() override;
};

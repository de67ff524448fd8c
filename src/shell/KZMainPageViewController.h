#pragma once

#include "KZBaseViewController.h"

// The dynamic main page. The tab interface and the application delegate only
// hold a pointer of this type, which nothing sets.
class KZMainPageViewController : public KZBaseViewController {
    Q_OBJECT
public:
    using KZBaseViewController::KZBaseViewController;
};

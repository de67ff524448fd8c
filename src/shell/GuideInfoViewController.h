#pragma once

#include "KZBaseViewController.h"

#include <QPointer>

class KZWebView;

// "功能介绍": the feature introduction, a page of the bundle shown in a web
// view under the theme's background.
class GuideInfoViewController : public KZBaseViewController {
    Q_OBJECT
public:
    // The bundle file the page shows.
    static constexpr const char *kPagePath = "InfoHtml/funcIntrodu.html";

    explicit GuideInfoViewController(QWidget *parent = nullptr);
    ~GuideInfoViewController() override;

    KZWebView *infoWebView() const;

    void backAction();
    void setUIColor();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<KZWebView> m_infoWebView;
};

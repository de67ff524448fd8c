#pragma once

#include "KZBaseViewController.h"
#include "KZSupportWebView.h"

#include <QPointer>
#include <QUrl>

// "晴川汇用户协议": the platform's user agreement in a web view, loaded anew
// each time the page is made.
class PrivacyViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit PrivacyViewController(QWidget *parent = nullptr);
    ~PrivacyViewController() override;

    // https://<web host>/html/license.html
    static QUrl licenseUrl();
    KZSupportWebView *priInfoView() const { return m_priInfoView; }

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<KZSupportWebView> m_priInfoView;
};

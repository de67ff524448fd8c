#pragma once

#include "KZBaseViewController.h"
#include "KZSupportWebView.h"

#include <QPointer>
#include <QUrl>

// "帮助": the platform's help page in a web view; the second tab of
// "意见反馈与帮助".
class KZHelpViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZHelpViewController(QWidget *parent = nullptr);

    // https://<help host>:10001/html/qchhelp.html; a port in the configured
    // host replaces 10001.
    static QUrl helpUrl();
    KZSupportWebView *helpWebView() const { return m_helpWebView; }

protected:
    void viewDidLoad() override;

private:
    QPointer<KZSupportWebView> m_helpWebView;
};

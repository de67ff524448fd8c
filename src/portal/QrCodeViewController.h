#pragma once

#include "KZBaseViewController.h"

#include <QLabel>
#include <QPointer>

#include "KZLoginViewController.h"

// The QR page of the app's download link, laid over the whole app by the share
// sheet: the code of the head-office node's share address, a line asking to
// scan it, and "返回", which posts "backButtonClicked" (every open QR page
// closes on it). Main thread.
class QrCodeViewController : public KZBaseViewController {
    Q_OBJECT
public:
    // Pixels of the drawn code, shown in a 150-point square.
    static constexpr int kCodePixels = 280;

    explicit QrCodeViewController(QWidget *parent = nullptr);

    void initUI();
    void setUIColor();
    void backBtn();

    QLabel *qrCodeLab() const { return m_qrCodeLab; }
    QLabel *qrImageView() const { return m_qrImageView; }
    KZImageButton *backButton() const { return m_backButton; }

protected:
    void viewDidLoad() override;

private:
    QPointer<QLabel> m_qrCodeLab;
    QPointer<QLabel> m_qrImageView;
    QPointer<KZImageButton> m_backButton;
};

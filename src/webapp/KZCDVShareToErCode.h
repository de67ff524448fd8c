#pragma once

#include "KZBaseViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

// A web app's QR page: the code of a link with a name under it and "返回",
// which posts "backButtonClicked" (every open QR page closes on it). Laid over
// the whole app by the share plug-in. Main thread.
class KZCDVShareToErCode : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kCodePixels = 280;

    explicit KZCDVShareToErCode(QWidget *parent = nullptr);

    QString shareUrl() const { return m_shareUrl; }
    void setShareUrl(const QString &url) { m_shareUrl = url; }
    QString shareName() const { return m_shareName; }
    void setShareName(const QString &name) { m_shareName = name; }

    QLabel *qrCodeLab() const { return m_qrCodeLab; }
    QLabel *qrImageView() const { return m_qrImageView; }
    QPushButton *backButton() const { return m_backButton; }

protected:
    void viewDidLoad() override;

private:
    QString m_shareUrl;
    QString m_shareName;
    QPointer<QLabel> m_qrCodeLab;
    QPointer<QLabel> m_qrImageView;
    QPointer<QPushButton> m_backButton;
};

/*
 * Settles every certificate error. It is accepted only when the error is overridable and the
 * chain's first certificate is among the PEM certificates in the pinned file; otherwise it is
 * rejected, including when that file can't be opened.
 */
#include "PinnedCertificate.h"

#include "AppConfig.h"

#include <QFile>
#include <QSslCertificate>
#include <QWebEngineCertificateError>

void PinnedCertificate::acceptPinnedCertificate(QWebEngineCertificateError error)
{
    const QList<QSslCertificate> chain = error.certificateChain();
    QFile file(AppConfig::shared().pinnedCertificatesPath());
    if (!chain.isEmpty() && error.isOverridable() && file.open(QIODevice::ReadOnly) &&
        QSslCertificate::fromData(file.readAll(), QSsl::Pem).contains(chain.first())) {
        error.acceptCertificate();
        return;
    }
    error.rejectCertificate();
}

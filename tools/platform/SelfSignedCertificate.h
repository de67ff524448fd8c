#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <optional>

namespace testplatform {

// A fresh EC P-256 key and a self-signed certificate for 127.0.0.1,
// localhost and any further IPv4 addresses given, that a client can take as
// its only trust anchor.
struct SelfSignedCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;

    static std::optional<SelfSignedCertificate> make(const QStringList &moreAddresses = {});
};

} // namespace testplatform

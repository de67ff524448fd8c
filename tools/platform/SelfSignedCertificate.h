#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <optional>

namespace testplatform {

// A fresh EC P-256 key and a self-signed certificate for 127.0.0.1,
// localhost and any further IPv4 addresses given, that a client can take as
// its only trust anchor. Its common name names nothing a client checks,
// unless one is given.
struct SelfSignedCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;

    static std::optional<SelfSignedCertificate> make(const QStringList &moreAddresses = {},
                                                     const QString &commonName = QStringLiteral("testplatform"));
};

} // namespace testplatform

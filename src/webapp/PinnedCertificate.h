#pragma once

class QWebEngineCertificateError;

// Web views of outside sites: a site whose certificate the system does not
// trust is still opened when it presents exactly a certificate the app is
// pinned to (the local platform); any other is refused. Main thread.
class PinnedCertificate {
public:
    static void acceptPinnedCertificate(QWebEngineCertificateError error);
};

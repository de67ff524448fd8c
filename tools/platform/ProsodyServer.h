#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

namespace testplatform {

// A Prosody push server on loopback, a child process of ours, from the
// config in the tree, that ends when the thread that started it ends (even
// when the process is killed). Every virtual host listens on every port; with TLS it
// offers STARTTLS with a fresh self-signed certificate for 127.0.0.1 and
// localhost. IQs to "push@<host>" are forwarded to that account's client.
class ProsodyServer {
public:
    struct Options {
        QStringList hosts{QStringLiteral("localhost")};
        int ports = 1;
        bool tls = false;
        quint16 firstPort = 0; // the first port; 0: a free one like the others
    };

    ProsodyServer();
    ~ProsodyServer(); // stops the server

    // Writes the config under the folder and starts the server on free
    // ports; returns once every port accepts connections (false on failure,
    // with the reason in errorString()). A first port that is taken, or a
    // server still running in the folder, fails before anything is written.
    bool start(const QString &folder, const Options &options);
    // Stops it and waits for it to end.
    void stop();
    // Starts it again on the same ports and data.
    bool restart();
    // Halts and resumes the process (a server that stops answering).
    void pause();
    void resume();

    bool isRunning() const;
    QList<quint16> ports() const { return m_ports; }
    quint16 port() const { return m_ports.value(0); }
    QSslCertificate certificate() const { return m_certificate; }
    QString certificatePath() const;
    QString errorString() const { return m_error; }
    // Whether the account exists in the server's store.
    bool hasAccount(const QString &user, const QString &host) const;

    static bool isInstalled();

private:
    bool launch();

    QString m_folder;
    Options m_options;
    QList<quint16> m_ports;
    QSslCertificate m_certificate;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace testplatform

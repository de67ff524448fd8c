#pragma once

// What the stand-in social-service libraries share: one process-wide backend
// per library, made on first use, and the answer of a service that is not
// there.

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace SocialServiceSupport {

inline QString notAvailable()
{
    return QStringLiteral("the service's app is not available on this system");
}

template <typename Backend, typename Default> class BackendSlot {
public:
    std::shared_ptr<Backend> get()
    {
        QMutexLocker lock(&m_lock);
        if (!m_backend)
            m_backend = std::make_shared<Default>();
        return m_backend;
    }
    void set(std::shared_ptr<Backend> backend)
    {
        QMutexLocker lock(&m_lock);
        m_backend = std::move(backend);
    }

private:
    QMutex m_lock;
    std::shared_ptr<Backend> m_backend;
};

// The delegate interface of a delegate that is still there, or null.
template <typename Interface> Interface *alive(const QPointer<QObject> &object)
{
    return dynamic_cast<Interface *>(object.data());
}

} // namespace SocialServiceSupport

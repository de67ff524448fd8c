#pragma once

#include "AppPaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace TestKit {

// Holds a process-wide replacement point (a back-end, a hook, a clock) in a
// test's value until it goes, then puts back what was there, so no test leaves
// state for the next. Movable, so a fixture can keep one as a member and set
// it in SetUp.
class ScopedOverride {
public:
    ScopedOverride() = default;
    explicit ScopedOverride(std::function<void()> restore) : m_restore(std::move(restore)) {}
    ScopedOverride(ScopedOverride &&other) noexcept : m_restore(std::exchange(other.m_restore, {})) {}
    // Takes over other's point too; the end puts back the newer first.
    ScopedOverride &operator=(ScopedOverride &&other) noexcept
    {
        if (this != &other) {
            auto newer = std::exchange(other.m_restore, {});
            auto older = std::exchange(m_restore, {});
            if (newer && older)
                m_restore = [newer = std::move(newer), older = std::move(older)] {
                    newer();
                    older();
                };
            else
                m_restore = newer ? std::move(newer) : std::move(older);
        }
        return *this;
    }
    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;
    ~ScopedOverride() { restore(); }

    // Puts the point back now rather than at the end of the scope.
    void restore()
    {
        if (auto restore = std::exchange(m_restore, {}))
            restore();
    }

private:
    std::function<void()> m_restore;
};

// Reads the point with get, sets value with set, and sets what it read back
// at the end.
template <typename Get, typename Set, typename Value>
[[nodiscard]] ScopedOverride replace(Get get, Set set, Value value)
{
    auto previous = get();
    set(std::move(value));
    return ScopedOverride([set, previous = std::move(previous)]() mutable { set(std::move(previous)); });
}

// For setters that hand back what they replace: sets value, and at the end
// sets what came back.
template <typename Set, typename Value> [[nodiscard]] ScopedOverride exchange(Set set, Value value)
{
    auto previous = set(std::move(value));
    return ScopedOverride([set, previous = std::move(previous)]() mutable { set(std::move(previous)); });
}

// For points that cannot be read without building their default: sets value,
// and at the end sets the empty value, which restores the default.
template <typename Set, typename Value> [[nodiscard]] ScopedOverride replaceUntilDefault(Set set, Value value)
{
    set(std::move(value));
    return ScopedOverride([set] { set(Value{}); });
}

// The back-end of a stand-in for a phone service (Service::backend() /
// Service::setBackend()); an empty one is the service's default.
template <typename Service>
[[nodiscard]] ScopedOverride overrideBackend(std::shared_ptr<typename Service::Backend> backend)
{
    return replace(&Service::backend, &Service::setBackend, std::move(backend));
}

// An environment variable; the end puts back its value, or unsets it when it
// was not set.
[[nodiscard]] inline ScopedOverride overrideEnvironment(const char *name, const QByteArray &value)
{
    const bool wasSet = qEnvironmentVariableIsSet(name);
    const QByteArray previous = qgetenv(name);
    qputenv(name, value);
    return ScopedOverride([name, wasSet, previous] {
        if (wasSet)
            qputenv(name, previous);
        else
            qunsetenv(name);
    });
}

// The app home (AppPaths); the end goes back to the home in use before. The
// caller checks that the new home could be made.
[[nodiscard]] inline ScopedOverride overrideHome(const QString &dir, bool *made = nullptr)
{
    const QString previous = AppPaths::home();
    const bool ok = AppPaths::setHome(dir);
    if (made)
        *made = ok;
    return ScopedOverride([previous] { AppPaths::setHome(previous); });
}

[[nodiscard]] inline ScopedOverride overrideApplicationVersion(const QString &version)
{
    return replace(&QCoreApplication::applicationVersion, &QCoreApplication::setApplicationVersion, version);
}

} // namespace TestKit

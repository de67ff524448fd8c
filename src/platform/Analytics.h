#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The usage-analytics client. No analytics service is reachable from a
// desktop build: the default client is not available and sends nothing.
// Tests install a recording backend.
class Analytics {
public:
    // Configuration key of the client's app key (empty: not configured).
    static constexpr const char *kAppKeyConfigKey = "thirdParty/analyticsAppKey";

    class Backend {
    public:
        virtual ~Backend() = default;
        // Returns at once; reports nothing back.
        virtual void startWithAppKey(const QString &appKey) = 0;
        virtual bool isAvailable() const = 0;
        // Counts one occurrence of a named event.
        virtual void event(const QString &eventId) { Q_UNUSED(eventId); }
    };

    static void startWithAppKey(const QString &appKey);
    static bool isAvailable();
    static void event(const QString &eventId);

    // An empty backend restores the default.
    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};

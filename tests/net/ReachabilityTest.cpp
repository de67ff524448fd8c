// Reachability statuses and the change notification, on a scripted source.

#include "HTNetwork.h"
#include "KZReachabilitySource.h"
#include "NetNotifications.h"
#include "NetOverrides.h"
#include "NotificationCenter.h"
#include "TestKit.h"

#include <QObject>

namespace {

class ScriptedSource : public KZReachabilitySource {
public:
    int internetStatus() override { return internet; }
    int localWiFiStatus() override { return wifi; }
    void startWatching() override { ++watchers; }
    void stopWatching() override { --watchers; }

    void set(int internetNow, int wifiNow)
    {
        internet = internetNow;
        wifi = wifiNow;
        emit changed();
    }

    int internet = 0;
    int wifi = 0;
    int watchers = 0;
};

class Reachability : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted = TestKit::overrideReachability(source);
        NotificationCenter::defaultCenter().addObserver(&observer,
                                                        QLatin1String(NetNotifications::kNetworkStateChanged),
                                                        [this](const Notification &n) { posted << n.object.toInt(); });
    }
    void TearDown() override
    {
        HTNetwork::sharedInstance().stopListening();
        NotificationCenter::defaultCenter().removeObserver(&observer);
        scripted.restore();
    }

    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    TestKit::ScopedOverride scripted;
    QObject observer;
    QList<int> posted;
};

TEST_F(Reachability, StatusesFollowTheSource)
{
    struct Case {
        int internet = {};
        int wifi = {};
        bool available;
    };
    const Case cases[] = {{.available = false},
                          {.internet = 1, .available = true},
                          {.internet = 2, .wifi = 2, .available = true},
                          {.wifi = 2, .available = true}};
    HTNetwork &network = HTNetwork::sharedInstance();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.internet << "/" << c.wifi);
        source->internet = c.internet;
        source->wifi = c.wifi;
        EXPECT_EQ(HTNetwork::isNetworkAvailable(), c.available);
        EXPECT_EQ(network.instanceNetworkAvailable(), c.available);
        EXPECT_EQ(network.whichNet(), c.internet);
    }
}

TEST_F(Reachability, EachMonitorPostsItsStatusWhileListening)
{
    HTNetwork &network = HTNetwork::sharedInstance();
    network.startListening();
    network.startListening(); // a second start adds no second report
    EXPECT_EQ(source->watchers, 2);

    source->set(2, 2);
    source->set(1, 0); // Wi-Fi lost, cellular remains
    EXPECT_EQ(posted, (QList<int>{2, 2, 0, 1}));

    network.stopListening();
    EXPECT_EQ(source->watchers, 0);
    posted.clear();
    source->set(0, 0);
    TestKit::processEvents();
    EXPECT_TRUE(posted.isEmpty());

    network.startListening();
    source->set(2, 2);
    EXPECT_EQ(posted, (QList<int>{2, 2}));
}

TEST(PlatformReachability, ReportsKnownStatuses)
{
    const auto machineOwn = TestKit::overrideReachability({});
    const auto source = KZReachabilitySource::shared();
    const int internet = source->internetStatus();
    const int wifi = source->localWiFiStatus();
    EXPECT_TRUE(internet >= 0 && internet <= 2) << internet;
    EXPECT_TRUE(wifi == 0 || wifi == 2) << wifi;
    EXPECT_EQ(HTNetwork::isNetworkAvailable(), internet != 0 || wifi != 0);
    source->startWatching();
    source->stopWatching();
}

} // namespace

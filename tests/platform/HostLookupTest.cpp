// Name lookups through a scripted resolver: one thread per name however many
// ask, answers handed out once, and callers that give up leaving nothing
// behind but the one lookup still running.

#include "HostLookup.h"
#include "ScriptedResolver.h"
#include "TestKit.h"

#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

#include <netdb.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Turns each address of an answer into dotted IPv4 text, in answer order, so answers compare as
// plain lists.
std::vector<std::string> dotted(const HostLookup::Answer &answer)
{
    std::vector<std::string> texts;
    for (const HostLookup::Address &address : answer.addresses)
        texts.push_back(HostLookup::dottedIPv4(address));
    return texts;
}

TEST(HostLookupTest, LookupsOfOneNameShareOneThreadAndOneAnswer)
{
    // The scripted resolver, as used here, answers the names given to answer, keeps calls for a
    // held name waiting until release or mend, and counts calls per name.
    TestKit::ScriptedResolver resolver;
    resolver.answer("shared.test", {"10.0.0.1", "10.0.0.2"});
    resolver.hold("shared.test");
    QObject receiver;
    std::vector<HostLookup::Answer> answers;
    for (int i = 0; i < 3; ++i)
        HostLookup::lookUp(&receiver, "shared.test", AF_INET, 10s,
                           [&answers](const HostLookup::Answer &answer) { answers.push_back(answer); });
    // Once the first resolver call has started, one running thread shows the three lookUp calls
    // share it.
    ASSERT_TRUE(resolver.waitForCalls("shared.test", 1));
    EXPECT_EQ(HostLookup::threadsRunning(), 1);
    resolver.release();
    ASSERT_TRUE(TestKit::waitUntil([&] { return answers.size() == 3; }));
    for (const HostLookup::Answer &answer : answers) {
        EXPECT_EQ(answer.outcome, HostLookup::Outcome::Answered);
        EXPECT_EQ(dotted(answer), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    }
    // Three answers from a single resolver call: the later askers joined the lookup already
    // running.
    EXPECT_EQ(resolver.calls("shared.test"), 1);
    ASSERT_TRUE(resolver.waitIdle());

    // Once answered, the next question is a lookup of its own.
    EXPECT_EQ(
        dotted(HostLookup::resolve("shared.test", {}, AF_INET, SOCK_STREAM, std::chrono::steady_clock::now() + 10s)),
        (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(resolver.calls("shared.test"), 2);
}

TEST(HostLookupTest, CallersThatGiveUpLeaveNoThreadsBehind)
{
    TestKit::ScriptedResolver resolver;
    resolver.answer("slow.test", {"10.0.0.3"});
    resolver.hold("slow.test");
    QObject receiver;
    int answered = 0;
    // The first question starts the one lookup; every caller after it waits on that.
    HostLookup::cancel(HostLookup::lookUp(&receiver, "slow.test", AF_INET, 30s,
                                          [&answered](const HostLookup::Answer &) { ++answered; }));
    ASSERT_TRUE(resolver.waitForCalls("slow.test", 1));
    // The thread count taken once the one lookup runs; the 200 cancelled asks and 1 ms resolves
    // below must not raise it.
    const int before = TestKit::processThreads();
    for (int i = 0; i < 200; ++i) {
        HostLookup::cancel(HostLookup::lookUp(&receiver, "slow.test", AF_INET, 30s,
                                              [&answered](const HostLookup::Answer &) { ++answered; }));
        // With the lookup held, a 1 ms deadline returns TimedOut instead of waiting for the shared
        // lookup.
        const HostLookup::Answer late =
            HostLookup::resolve("slow.test", {}, AF_INET, SOCK_STREAM, std::chrono::steady_clock::now() + 1ms);
        EXPECT_EQ(late.outcome, HostLookup::Outcome::TimedOut);
    }
    EXPECT_EQ(resolver.calls("slow.test"), 1);
    EXPECT_EQ(HostLookup::threadsRunning(), 1);
    EXPECT_LE(TestKit::processThreads(), before);
    resolver.release();
    ASSERT_TRUE(resolver.waitIdle());
    // Its thread has handed the answer out (or dropped it) before it ends.
    ASSERT_TRUE(TestKit::waitUntil([] { return HostLookup::threadsRunning() == 0; }));
    // Runs pending events so any queued callback would have been delivered before answered is
    // checked.
    TestKit::processEvents();
    EXPECT_EQ(answered, 0) << "a cancelled lookup answers nobody";
}

// A resolver call that hangs is not joined past the asker's time-out: once
// the resolver mends, the next question is answered by a call of its own
// while the stuck one still hangs; the threads of one question stay few.
TEST(HostLookupTest, ALookupOlderThanTheTimeOutIsAskedAgain)
{
    TestKit::ScriptedResolver resolver;
    resolver.answer("stuck.test", {"10.0.0.6"});
    resolver.hold("stuck.test");
    QObject receiver;
    std::vector<HostLookup::Answer> answers;
    // Asks once with a 50 ms time-out and waits until a new answer arrives; returns whether one
    // did.
    auto ask = [&] {
        const std::size_t before = answers.size();
        HostLookup::lookUp(&receiver, "stuck.test", AF_INET, 50ms,
                           [&answers](const HostLookup::Answer &answer) { answers.push_back(answer); });
        return TestKit::waitUntil([&] { return answers.size() > before; });
    };
    ASSERT_TRUE(ask());
    // The held call outlives the 50 ms time-out, so the caller is answered TimedOut.
    EXPECT_EQ(answers.back().outcome, HostLookup::Outcome::TimedOut);
    resolver.mend("stuck.test");
    ASSERT_TRUE(ask());
    EXPECT_EQ(answers.back().outcome, HostLookup::Outcome::Answered);
    EXPECT_EQ(dotted(answers.back()), std::vector<std::string>{"10.0.0.6"});
    // Two calls: the first, still stuck, and the fresh one after mend that answered.
    EXPECT_EQ(resolver.calls("stuck.test"), 2);

    // Stuck again: each retry after the time-out asks anew, up to four threads.
    resolver.hold("stuck.test");
    // While held, six asks add three calls: calls 3 to 5 each start a thread, so with the first
    // stuck call four threads run and the remaining asks start none.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(ask());
        EXPECT_EQ(answers.back().outcome, HostLookup::Outcome::TimedOut);
    }
    EXPECT_EQ(resolver.calls("stuck.test"), 5);
    EXPECT_EQ(HostLookup::threadsRunning(), 4);
    resolver.release();
    ASSERT_TRUE(resolver.waitIdle());
    // Releasing lets every stuck thread finish, so the count goes back to 0.
    ASSERT_TRUE(TestKit::waitUntil([] { return HostLookup::threadsRunning() == 0; }));
}

TEST(HostLookupTest, AnAnswerComesOnceAndNeverToAReceiverThatIsGone)
{
    TestKit::ScriptedResolver resolver;
    resolver.answer("late.test", {"10.0.0.4"});
    resolver.hold("late.test");
    QObject receiver;
    std::vector<HostLookup::Outcome> outcomes;
    HostLookup::lookUp(&receiver, "late.test", AF_INET, 50ms,
                       [&outcomes](const HostLookup::Answer &answer) { outcomes.push_back(answer.outcome); });
    int toTheGone = 0;
    {
        // This receiver is deleted while its 10 s lookup of the same name is still waiting.
        auto gone = std::make_unique<QObject>();
        HostLookup::lookUp(gone.get(), "late.test", AF_INET, 10s,
                           [&toTheGone](const HostLookup::Answer &) { ++toTheGone; });
    }
    ASSERT_TRUE(TestKit::waitUntil([&] { return !outcomes.empty(); }));
    // The 50 ms asker is answered TimedOut while the resolver still holds the name.
    EXPECT_EQ(outcomes.front(), HostLookup::Outcome::TimedOut);
    resolver.release();
    ASSERT_TRUE(resolver.waitIdle());
    ASSERT_TRUE(TestKit::waitUntil([] { return HostLookup::threadsRunning() == 0; }));
    TestKit::processEvents();
    // After release, the answer the resolver finally gives goes neither to the timed-out asker
    // again nor to the deleted receiver.
    EXPECT_EQ(outcomes.size(), 1u) << "the late answer is dropped";
    EXPECT_EQ(toTheGone, 0);
}

TEST(HostLookupTest, NumericAddressesNeedNoLookup)
{
    TestKit::ScriptedResolver resolver;
    QObject receiver;
    std::vector<std::string> got;
    // A numeric address is answered without starting a lookup thread.
    HostLookup::lookUp(&receiver, "127.0.0.7", AF_INET, 10s,
                       [&got](const HostLookup::Answer &answer) { got = dotted(answer); });
    EXPECT_EQ(HostLookup::threadsRunning(), 0);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"127.0.0.7"});
    // A numeric address with a service and AF_UNSPEC also skips the resolver.
    const HostLookup::Answer blocking =
        HostLookup::resolve("10.9.8.7", "443", AF_UNSPEC, SOCK_STREAM, std::chrono::steady_clock::now() + 1s);
    EXPECT_EQ(dotted(blocking), std::vector<std::string>{"10.9.8.7"});
    EXPECT_EQ(resolver.calls("127.0.0.7") + resolver.calls("10.9.8.7"), 0);
    const HostLookup::Answer unknown =
        HostLookup::resolve("nowhere.test", {}, AF_INET, SOCK_STREAM, std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(unknown.outcome, HostLookup::Outcome::Failed);
    EXPECT_EQ(unknown.reason(), ::gai_strerror(EAI_NONAME));
}

} // namespace

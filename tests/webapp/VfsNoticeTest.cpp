// The notices of damaged files told once through every kill and power cut. A
// child starts as the app does: it tells what an earlier start noted, opens
// a damaged file store and tells what the open found. It is killed after
// each of its file system changes, or its changes are logged and the disk
// rebuilt as a power cut at each point could leave it. The next start tells
// what is left: with what the child told before the point, every notice is
// told once. Never twice; and never not at all, but for a point inside the
// telling that took the notice, once it was gone from the disk and before it
// was shown.

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "PowerCutDisk.h"
#include "TestKit.h"
#include "UserEnvironment.h"
#include "VfsStore.h"
#include "VfsTestFiles.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using TestKit::PowerCutDisk;
using vfstest::Files;

const QString kEarlier = QStringLiteral("一个较早的启动记下的提示。");
const QStringList kFolders{QStringLiteral("Documents"), QStringLiteral("Library/Preferences")};

// What a child printed: the notices each of its tellings told, and whether
// it was killed inside a telling (after "P", before that telling's "T").
struct ChildRun {
    std::vector<std::vector<QString>> tellings;
    bool killedWhileTelling = false;
    int changes = -1; // of a whole run

    void take(const QByteArray &output)
    {
        bool telling = false;
        for (const QByteArray &line : output.split('\n')) {
            if (line == "P") {
                tellings.emplace_back();
                telling = true;
            } else if (line.startsWith("T ") && !tellings.empty()) {
                tellings.back().push_back(QString::fromUtf8(line.mid(2)));
            } else if (line.startsWith("O ")) {
                telling = false;
            } else if (line.startsWith("C ")) {
                changes = line.mid(2).toInt();
                telling = false;
            } else if (line == "K") {
                killedWhileTelling = telling;
            }
        }
    }
};

class VfsNoticeTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        package = AppPaths::documents() + QStringLiteral("/vfs");
        kept = {{"a", vfstest::patterned(5000, 'a')}, {"b", vfstest::patterned(100, 'b')}};
        {
            VfsStore store;
            ASSERT_EQ(store.vfsInit(package), vfs::Done);
            for (const auto &[name, data] : kept)
                ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
            ASSERT_EQ(store.vfsWrite("bad", "x", 0), vfs::Done);
        }
        // The last record no longer parses.
        QByteArray damaged = TestKit::readFile(package);
        damaged[2 * 128 + 127] = '\0';
        ASSERT_TRUE(TestKit::writeFile(package, damaged));
        DamagedFiles::takeNotices();
        ASSERT_TRUE(QDir().mkpath(AppPaths::preferences()));
        ASSERT_TRUE(TestKit::writeFile(AppPaths::preferences() + QLatin1Char('/') +
                                           QLatin1String(DamagedFiles::kNoticesFileName),
                                       kEarlier.toUtf8() + '\n'));
    }

    // Runs the child to its stop ("0": to the end; "record=LOG") and kills
    // it there; what it printed.
    QByteArray runChild(const QString &stop)
    {
        QProcess child;
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray output;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            output += child.readAllStandardOutput();
            if (output.endsWith("K\n") && child.state() == QProcess::Running)
                child.kill(); // SIGKILL, where it stopped
        });
        child.start(QStringLiteral(VFS_NOTICE_CHILD), {AppPaths::home(), package, stop});
        EXPECT_TRUE(child.waitForStarted(10000));
        EXPECT_TRUE(TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)))
            << "stop " << stop.toStdString();
        output += child.readAllStandardOutput();
        return output;
    }

    // What the next start tells, before the store opens and after; the
    // start after it tells nothing.
    std::map<QString, int> nextStart(std::string *wrong)
    {
        std::map<QString, int> told;
        for (int start = 0; start < 2; ++start) {
            VfsStore::dropNoticeNotedElsewhere(package);
            QStringList notices = DamagedFiles::takeNotices();
            {
                VfsStore store;
                if (store.vfsInit(package) != vfs::Done)
                    *wrong += " the store does not open;";
                else if (vfstest::filesOf(store) != kept)
                    *wrong += " files lost;";
            }
            notices << DamagedFiles::takeNotices();
            if (start == 1 && !notices.isEmpty())
                *wrong += " told again at the start after;";
            for (const QString &notice : notices)
                ++told[notice];
        }
        return told;
    }

    // Every notice of the whole run told once, with `before` told before the
    // point; `inside`: notices whose telling the point fell in.
    bool toldOnce(const std::set<QString> &all, const std::map<QString, int> &before, const std::set<QString> &inside,
                  const std::string &where)
    {
        std::string wrong;
        std::map<QString, int> told = nextStart(&wrong);
        for (const auto &[notice, times] : before)
            told[notice] += times;
        for (const auto &[notice, times] : told) {
            if (times > 1 || (times == 1 && !all.count(notice))) {
                ++doubles;
                wrong += " told " + std::to_string(times) + " times: " + notice.toStdString() + ";";
            }
        }
        for (const QString &notice : all) {
            if (told[notice] == 0 && !inside.count(notice))
                wrong += " never told: " + notice.toStdString() + ";";
        }
        if (!wrong.empty() && ++failures <= 5)
            ADD_FAILURE() << where << ":" << wrong;
        return wrong.empty();
    }

    // Every notice of a whole run told once when the child is killed after
    // each of its changes (of which there are at least leastChanges).
    void toldOnceWhereverKilled(int leastChanges);
    // The same at every disk a power cut during the run could leave (more
    // than statesPerChange for each change).
    void toldOnceWhereverThePowerIsCut(int leastChanges, int statesPerChange);

    QString package;
    Files kept;
    int doubles = 0;
    int failures = 0;
};

// The notices of a whole run, in the order of the tellings.
std::set<QString> allOf(const ChildRun &run)
{
    std::set<QString> all;
    for (const std::vector<QString> &telling : run.tellings)
        all.insert(telling.begin(), telling.end());
    return all;
}

void VfsNoticeTest::toldOnceWhereverKilled(int leastChanges)
{
    const PowerCutDisk start(AppPaths::home());
    ChildRun whole;
    whole.take(runChild(QStringLiteral("0")));
    ASSERT_EQ(whole.tellings.size(), 2u);
    const std::set<QString> all = allOf(whole);
    ASSERT_EQ(all.size(), 2u) << "the earlier start's notice and the store's";
    ASSERT_TRUE(all.count(kEarlier));
    ASSERT_GE(whole.changes, leastChanges);
    std::map<QString, int> wholeRun;
    for (const std::vector<QString> &telling : whole.tellings)
        for (const QString &notice : telling)
            ++wholeRun[notice];
    for (const auto &[notice, times] : wholeRun)
        EXPECT_EQ(times, 1) << "a whole run tells " << notice.toStdString();
    std::string unused;
    ASSERT_TRUE(nextStart(&unused).empty()) << "a whole run leaves nothing to tell";

    int points = 0;
    for (int stopAfter = 1; stopAfter <= whole.changes; ++stopAfter) {
        start.write(start.at(0, {}), kFolders);
        ChildRun killed;
        const QByteArray output = runChild(QString::number(stopAfter));
        killed.take(output);
        ASSERT_TRUE(output.endsWith("K\n")) << "stop " << stopAfter << ": " << output.toStdString();
        ++points;
        std::map<QString, int> before;
        for (const std::vector<QString> &telling : killed.tellings)
            for (const QString &notice : telling)
                ++before[notice];
        std::set<QString> inside;
        if (killed.killedWhileTelling) {
            const std::vector<QString> &telling = whole.tellings.at(killed.tellings.size() - 1);
            inside.insert(telling.begin(), telling.end());
        }
        toldOnce(all, before, inside, "killed after change " + std::to_string(stopAfter));
    }
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(failures, 0);
    std::cout << "[          ] killed after each of " << points << " changes: " << doubles << " told twice, "
              << failures << " wrong\n";
}

void VfsNoticeTest::toldOnceWhereverThePowerIsCut(int leastChanges, int statesPerChange)
{
    PowerCutDisk disk(AppPaths::home());
    const QString log = AppPaths::home() + QStringLiteral("/changes.log");
    ChildRun whole;
    whole.take(runChild(QStringLiteral("record=") + log));
    ASSERT_EQ(whole.tellings.size(), 2u);
    const std::set<QString> all = allOf(whole);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(disk.load(log));
    ASSERT_GE(disk.size(), size_t(leastChanges));
    // Where each telling began and ended among the changes.
    std::vector<std::pair<size_t, size_t>> spans;
    for (const auto &[note, at] : disk.notes()) {
        if (note == "P")
            spans.emplace_back(at, at);
        else if (note == "T" && !spans.empty())
            spans.back().second = at;
    }
    ASSERT_EQ(spans.size(), whole.tellings.size());

    const unsigned seed = std::random_device()();
    std::set<std::pair<QByteArray, size_t>> seen;
    int states = 0;
    for (size_t cut = 0; cut <= disk.size(); ++cut) {
        // A telling whose end was issued before the cut was shown; one the
        // cut fell inside may have taken its notices without showing them.
        std::map<QString, int> before;
        std::set<QString> inside;
        size_t done = 0;
        for (size_t k = 0; k < spans.size(); ++k) {
            const std::vector<QString> &telling = whole.tellings[k];
            if (spans[k].second <= cut) {
                for (const QString &notice : telling)
                    ++before[notice];
                ++done;
            } else if (spans[k].first < cut) {
                inside.insert(telling.begin(), telling.end());
            }
        }
        const std::vector<size_t> unsynced = disk.unsynced(cut);
        for (const std::set<size_t> &reached : TestKit::reachedSets(unsynced, seed + unsigned(cut))) {
            const PowerCutDisk::State state = disk.at(cut, reached);
            if (!seen.insert({disk.digest(state, kFolders), done * 2 + (inside.empty() ? 0 : 1)}).second)
                continue;
            ++states;
            disk.write(state, kFolders);
            toldOnce(all, before, inside,
                     "cut before change " + std::to_string(cut) + " of " + std::to_string(disk.size()) + " with " +
                         std::to_string(reached.size()) + " of its " + std::to_string(unsynced.size()) +
                         " unsynced changes on the disk (seed " + std::to_string(seed) + ")");
        }
    }
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(states, statesPerChange * int(disk.size()));
    std::cout << "[          ] " << states << " disk states after " << disk.size() << " changes: " << doubles
              << " told twice, " << failures << " wrong\n";
}

TEST_F(VfsNoticeTest, EveryNoticeIsToldOnceWhereverTheStartIsKilled)
{
    // The new package is opened for writing once, then the notice, the copy
    // set aside, the new package put in place, the notice told.
    toldOnceWhereverKilled(7);
}

TEST_F(VfsNoticeTest, EveryNoticeIsToldOnceWhereverThePowerIsCut)
{
    toldOnceWhereverThePowerIsCut(11, 2);
}

// The home a start of an earlier tree left, killed between the last two
// steps of its store's open: the store replaced, its notice kept beside it
// as "vfs.notice" and already noted in the home's list (that tree noted it
// there, then removed the file). The app's start lets the file go before it
// tells the list: told once, wherever that start is killed or cut.
class EarlierNoticeTest : public VfsNoticeTest {
protected:
    void SetUp() override
    {
        VfsNoticeTest::SetUp();
        if (HasFatalFailure())
            return;
        const QString kept = package + QStringLiteral(".notice");
        {
            VfsStore earlier;
            ASSERT_EQ(earlier.vfsInit(package), vfs::Done);
        }
        const QByteArray keptText = TestKit::readFile(kept);
        const QStringList told = DamagedFiles::takeNotices();
        ASSERT_EQ(told.size(), 2);
        ASSERT_EQ(told.first(), kEarlier);
        ASSERT_TRUE(TestKit::writeFile(kept, keptText));
        ASSERT_TRUE(TestKit::writeFile(AppPaths::preferences() + QLatin1Char('/') +
                                           QLatin1String(DamagedFiles::kNoticesFileName),
                                       (kEarlier + u'\n' + told.last() + u'\n').toUtf8()));
    }
};

TEST_F(EarlierNoticeTest, EveryNoticeIsToldOnceWhereverTheStartIsKilled)
{
    toldOnceWhereverKilled(2);
}

TEST_F(EarlierNoticeTest, EveryNoticeIsToldOnceWhereverThePowerIsCut)
{
    toldOnceWhereverThePowerIsCut(2, 1);
}

} // namespace

// The file-store plug-in over a fresh store in the test's home: its inverted
// flags, list parsing and what it does with missing or odd arguments.

#include "AppPaths.h"
#include "CDVVFSPlugin.h"
#include "RecordingCommandDelegate.h"
#include "TestKit.h"
#include "VfsStore.h"
#include "WebAppOverrides.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Fixture that routes the plugin to its own fresh VfsStore and records each answer through a
// RecordingCommandDelegate. The members are destroyed in reverse order, so the plugin goes first,
// before the delegate it answers through and before the store.
class VfsPluginTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // The override must be in place before the plugin is made, because making the plugin opens
        // the store (TheMadePluginOpensTheSharedPackage checks this).
        storeInUse = TestKit::overrideVfsStore(&store);
        plugin = std::make_unique<CDVVFSPlugin>(&delegate);
        // The store opens on its own thread.
        EXPECT_TRUE(TestKit::waitUntil([&] { return plugin->pendingCalls() == 0; }));
    }
    void TearDown() override
    {
        // Any call still running on the store's thread must finish before the override is undone,
        // so that no queued work reaches a store that is no longer in use.
        EXPECT_TRUE(TestKit::waitUntil([&] { return plugin->pendingCalls() == 0; }));
        storeInUse.restore();
    }

    // Runs one action; the answers it gave once the store's thread is done.
    QList<RecordingCommandDelegate::Answer> call(const QString &action, const QJsonArray &arguments)
    {
        // Clearing first means answers left from an earlier action are never counted for this one.
        delegate.answers.clear();
        // handle() only accepts the command; the answers arrive later from the store's thread, so
        // the wait below must come before the answers are read.
        EXPECT_TRUE(plugin->handle(PluginCommand(QStringLiteral("cb1"), QStringLiteral("VFS"), action, arguments)));
        EXPECT_TRUE(TestKit::waitUntil([&] { return plugin->pendingCalls() == 0; }));
        return delegate.answers;
    }
    // The one answer's status and message.
    std::pair<int, QJsonValue> answer(const QString &action, const QJsonArray &arguments)
    {
        const auto answers = call(action, arguments);
        // Exactly one answer is expected. None or several are reported as a failure, and -1 with
        // an undefined value is returned instead.
        if (answers.size() != 1) {
            ADD_FAILURE() << action.toStdString() << ": " << answers.size() << " answers";
            return {-1, {}};
        }
        return {answers.first().result.status(), answers.first().result.message()};
    }

    // The package the plugin writes to; storeInUse keeps the override active until TearDown
    // restores it.
    VfsStore store;
    TestKit::ScopedOverride storeInUse;
    RecordingCommandDelegate delegate;
    std::unique_ptr<CDVVFSPlugin> plugin;
};

using VfsAnswer = std::pair<int, QJsonValue>;
// An undefined value, as carried by an answer that has no message (the table test checks
// message().isUndefined()).
const QJsonValue kNone(QJsonValue::Undefined);

// Constructing the plugin has already initialised the store at documents/vfs, and a fresh package
// takes 8192 bytes.
TEST_F(VfsPluginTest, TheMadePluginOpensTheSharedPackage)
{
    EXPECT_TRUE(store.isInitialised());
    EXPECT_EQ(store.path(), AppPaths::documents() + QStringLiteral("/vfs"));
    EXPECT_EQ(QFileInfo(store.path()).size(), 8192);
}

TEST_F(VfsPluginTest, WriteReadAppendListAndDelete)
{
    // With no files, the attribute list answers Error rather than an empty list.
    EXPECT_EQ(answer("vfsFileAtt", {}), VfsAnswer(PluginResult::Error, kNone)) << "empty store";
    // The write's flag is inverted: false means the write was done, true means it was refused.
    EXPECT_EQ(answer("vfsWrite", {"a", "abc", true}), VfsAnswer(PluginResult::OK, false));
    EXPECT_EQ(answer("vfsRead", {"a"}), VfsAnswer(PluginResult::OK, "abc"));
    // Each entry gives the size as text: "abc" becomes {"file":"a","size":"3"}.
    EXPECT_EQ(answer("vfsFileAtt", {}),
              VfsAnswer(PluginResult::OK, QJsonArray{QJsonObject{{"file", "a"}, {"size", "3"}}}));

    // The third argument false forbids overwriting, so writing "zzz" over "a" is refused (true)
    // and the read below still gives "abc".
    EXPECT_EQ(answer("vfsWrite", {"a", "zzz", false}), VfsAnswer(PluginResult::OK, true));
    EXPECT_EQ(answer("vfsRead", {"a"}), VfsAnswer(PluginResult::OK, "abc"));
    EXPECT_EQ(answer("vfsAppend", {"a", "def"}), VfsAnswer(PluginResult::OK, false));
    EXPECT_EQ(answer("vfsRead", {"a"}), VfsAnswer(PluginResult::OK, "abcdef"));
    // Appending to a name that does not exist is refused rather than creating the file.
    EXPECT_EQ(answer("vfsAppend", {"nobody", "def"}), VfsAnswer(PluginResult::OK, true));
    // The text "1" is read as a true overwrite flag, and the name and data are non-ASCII text.
    EXPECT_EQ(answer("vfsWrite", {"中文", "电力", "1"}), VfsAnswer(PluginResult::OK, false));
    EXPECT_EQ(answer("vfsRead", {"中文"}), VfsAnswer(PluginResult::OK, "电力"));
    // A name containing "|" is refused; "|" is the separator between name and size in the
    // attribute list.
    EXPECT_EQ(answer("vfsWrite", {"bad|name", "x", true}), VfsAnswer(PluginResult::OK, true));
    // Empty data is accepted and reads back as "".
    EXPECT_EQ(answer("vfsWrite", {"empty", "", false}), VfsAnswer(PluginResult::OK, false));
    EXPECT_EQ(answer("vfsRead", {"empty"}), VfsAnswer(PluginResult::OK, ""));

    // A delete answers OK with no message; deleting the same name again, or reading it afterwards,
    // answers Error.
    EXPECT_EQ(answer("vfsDelete", {"a"}), VfsAnswer(PluginResult::OK, kNone));
    EXPECT_EQ(answer("vfsDelete", {"a"}), VfsAnswer(PluginResult::Error, kNone));
    EXPECT_EQ(answer("vfsRead", {"a"}), VfsAnswer(PluginResult::Error, kNone));
    // vfsInit with two arguments answers OK false on a store that is already open.
    EXPECT_EQ(answer("vfsInit", {1, 2}), VfsAnswer(PluginResult::OK, false));
}

// Too few arguments produce no answer at all; arguments of the wrong JSON type produce Error with
// no message.
TEST_F(VfsPluginTest, TooFewArgumentsGetNoAnswerAndOddOnesAnError)
{
    struct Case {
        const char *name;
        QString action;
        QJsonArray arguments;
        std::optional<int> status = std::nullopt; // none: no answer
    };
    const Case cases[] = {
        {.name = "init with one", .action = "vfsInit", .arguments = {1}},
        {.name = "write with two", .action = "vfsWrite", .arguments = {"a", "b"}},
        {.name = "append with one", .action = "vfsAppend", .arguments = {"a"}},
        {.name = "read with none", .action = "vfsRead", .arguments = {}, .status = PluginResult::Error},
        {.name = "delete with none", .action = "vfsDelete", .arguments = {}, .status = PluginResult::Error},
        {.name = "read a number", .action = "vfsRead", .arguments = {5}, .status = PluginResult::Error},
        {.name = "delete null", .action = "vfsDelete", .arguments = {QJsonValue::Null}, .status = PluginResult::Error},
        {.name = "write a number name",
         .action = "vfsWrite",
         .arguments = {1, "b", true},
         .status = PluginResult::Error},
        {.name = "write object data",
         .action = "vfsWrite",
         .arguments = {"a", QJsonObject{}, true},
         .status = PluginResult::Error},
        {.name = "append array data",
         .action = "vfsAppend",
         .arguments = {"a", QJsonArray{}},
         .status = PluginResult::Error},
    };
    for (const Case &c : cases) {
        const auto answers = call(c.action, c.arguments);
        // A case without a status expects silence from the plugin.
        if (!c.status) {
            EXPECT_TRUE(answers.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(answers.size(), 1) << c.name;
        EXPECT_EQ(answers.first().result.status(), *c.status) << c.name;
        EXPECT_TRUE(answers.first().result.message().isUndefined()) << c.name;
    }
    // No case may leave anything behind: the attribute list stays empty.
    EXPECT_EQ(store.getFileAttList(), QByteArray());
}

// The overwrite flag follows its value: booleans as they are, numbers if non-zero, and text that
// reads as true, YES or a non-zero number; null and objects count as false.
TEST_F(VfsPluginTest, TheOverwriteFlagIsReadAsTheValueSays)
{
    struct Case {
        const char *name;
        QJsonValue flag;
        bool overwrites;
    };
    const Case cases[] = {
        {.name = "true", .flag = true, .overwrites = true},
        {.name = "false", .flag = false, .overwrites = false},
        {.name = "one", .flag = 1, .overwrites = true},
        {.name = "zero", .flag = 0, .overwrites = false},
        {.name = "null", .flag = QJsonValue::Null, .overwrites = false},
        {.name = "text true", .flag = "true", .overwrites = true},
        {.name = "text YES", .flag = "YES", .overwrites = true},
        {.name = "text no", .flag = "no", .overwrites = false},
        {.name = "text 0", .flag = "0", .overwrites = false},
        {.name = "text  +007", .flag = " +007", .overwrites = true},
        {.name = "object", .flag = QJsonObject{}, .overwrites = false},
    };
    // Seeds "f" with "old"; every case writes its own name as data over it.
    ASSERT_EQ(answer("vfsWrite", {"f", "old", true}), VfsAnswer(PluginResult::OK, false));
    for (const Case &c : cases) {
        // The answer is the inverse of whether the write overwrote; for example " +007" is read as
        // 7, overwrites, and answers false.
        EXPECT_EQ(answer("vfsWrite", {"f", c.name, c.flag}), VfsAnswer(PluginResult::OK, !c.overwrites)) << c.name;
        // An overwrite replaced "old", so it is written back; then every case's read below expects
        // "old".
        if (c.overwrites) {
            ASSERT_EQ(answer("vfsWrite", {"f", "old", true}), VfsAnswer(PluginResult::OK, false));
        }
        EXPECT_EQ(answer("vfsRead", {"f"}), VfsAnswer(PluginResult::OK, "old")) << c.name;
    }
}

// A page's text with a lone surrogate is not text UTF-8 can hold: as a name
// it is refused, never stored as another name ("a?b").
TEST_F(VfsPluginTest, ANameThatIsNotValidTextIsRefused)
{
    // As the bridge reads a page's call: JSON escapes give the lone surrogate.
    const QJsonArray lone = QJsonDocument::fromJson(R"(["a\ud800b", "b\udc00", "other"])").array();
    ASSERT_EQ(lone.size(), 3);
    // Confirms that the JSON escape really left a lone surrogate in the parsed string.
    ASSERT_FALSE(QStringView(lone.at(0).toString()).isValidUtf16());
    // These two files hold the names a lossy conversion of the bad names could turn into, so a
    // wrong mapping would touch them.
    ASSERT_EQ(answer("vfsWrite", {"a?b", "own", true}), VfsAnswer(PluginResult::OK, false));
    ASSERT_EQ(answer("vfsWrite", {"a\uFFFDb", "own2", true}), VfsAnswer(PluginResult::OK, false));
    for (const QJsonValue &name : {lone.at(0), lone.at(1)}) {
        const std::string which = name.toString().toStdString();
        // Writes and appends under the bad names are refused (true); reads and deletes under them
        // answer Error.
        EXPECT_EQ(answer("vfsWrite", {name, lone.at(2), true}), VfsAnswer(PluginResult::OK, true)) << which;
        EXPECT_EQ(answer("vfsAppend", {name, lone.at(2)}), VfsAnswer(PluginResult::OK, true)) << which;
        EXPECT_EQ(answer("vfsRead", {name}), VfsAnswer(PluginResult::Error, kNone)) << which;
        EXPECT_EQ(answer("vfsDelete", {name}), VfsAnswer(PluginResult::Error, kNone)) << which;
    }
    EXPECT_EQ(answer("vfsRead", {"a?b"}), VfsAnswer(PluginResult::OK, "own"));
    EXPECT_EQ(answer("vfsRead", {"a\uFFFDb"}), VfsAnswer(PluginResult::OK, "own2"));
    // Only the two decoys remain, unchanged: "own" is 3 bytes and "own2" is 4; \xEF\xBF\xBD is
    // U+FFFD in UTF-8.
    EXPECT_EQ(store.getFileAttList(), QByteArray("a?b|3;a\xEF\xBF\xBD"
                                                 "b|4;"));
}

// fileEntries splits the list on ";" and keeps only pieces that split into exactly a name and a
// size on "|"; "x|y|1" has three parts and "p" has one, so both are dropped.
TEST(VfsPluginList, PiecesThatAreNotNameAndSizeAreSkipped)
{
    // Lists of packages another writer made, with "|" and ";" in names.
    EXPECT_EQ(CDVVFSPlugin::fileEntries("a|3;x|y|1;p;q|2;"),
              (QJsonArray{QJsonObject{{"file", "a"}, {"size", "3"}}, QJsonObject{{"file", "q"}, {"size", "2"}}}));
    EXPECT_EQ(CDVVFSPlugin::fileEntries("a|3;"), (QJsonArray{QJsonObject{{"file", "a"}, {"size", "3"}}}));
    // A lone ";" has no piece that splits into two parts, so the result is an empty array.
    EXPECT_EQ(CDVVFSPlugin::fileEntries(";"), QJsonArray());
}

// A fixture with no store of its own; the test builds one that cannot open its package.
class VfsPluginBroken : public FreshHomeTest {};

// A dangling symlink sits where the package should be, so the store never opens. Each call must
// still answer, not hang.
TEST_F(VfsPluginBroken, AStoreThatCannotOpenItsPackageAnswersFailureEveryTime)
{
    // A link to nothing where the package should be.
    ASSERT_TRUE(QFile::link(AppPaths::documents() + QStringLiteral("/nowhere/vfs"),
                            AppPaths::documents() + QStringLiteral("/vfs")));
    VfsStore store;
    const TestKit::ScopedOverride storeInUse = TestKit::overrideVfsStore(&store);
    RecordingCommandDelegate delegate;
    {
        // The plugin lives in an inner scope, so it is destroyed while the store and the override
        // declared above it still exist.
        CDVVFSPlugin plugin(&delegate);
        // On a store that failed to open, init, write and append each give a single answer of
        // true, the refusal flag.
        for (const auto &[action, arguments] : QList<std::pair<QString, QJsonArray>>{
                 {"vfsInit", {1, 2}}, {"vfsWrite", {"a", "b", true}}, {"vfsAppend", {"a", "b"}}}) {
            delegate.answers.clear();
            plugin.handle(PluginCommand("cb", "VFS", action, arguments));
            ASSERT_TRUE(TestKit::waitUntil([&] { return plugin.pendingCalls() == 0; }));
            ASSERT_EQ(delegate.answers.size(), 1) << action.toStdString();
            EXPECT_EQ(delegate.answers.first().result.message(), QJsonValue(true)) << action.toStdString();
        }
        delegate.answers.clear();
        // A read on the unopened store answers Error.
        plugin.handle(PluginCommand("cb", "VFS", "vfsRead", {"a"}));
        ASSERT_TRUE(TestKit::waitUntil([&] { return plugin.pendingCalls() == 0; }));
        ASSERT_EQ(delegate.answers.size(), 1);
        EXPECT_EQ(delegate.answers.first().result.status(), PluginResult::Error);
    }
}

} // namespace

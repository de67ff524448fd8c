// The traffic plug-in over real samples in the program's database, and its
// day picker on a real page.

#include "WebAppFixture.h"

#include "KZCDVNetworkMeter.h"
#include "KZNetFlowOperation.h"
#include "RecordingCommandDelegate.h"

#include <QCalendarWidget>
#include <QPushButton>

namespace {

// Fills the program's traffic database with samples in SetUp. It then runs
// getRencentMoreDayTraffic for a table of cases against one KZCDVNetworkMeter and compares each
// answer with the expected arrays, an error, or silence. A separate test checks the megabyte text
// on its own. DatePicker drives showDateDialog on a real page: a picker is opened, a day is chosen
// or the picker cancelled, and the answers sent for the latest call are checked.
struct TrafficCase {
    const char *name;
    QJsonArray arguments;
    // Expected [received, sent, days]; an empty array: ERROR; null: no answer.
    QJsonValue answer;
};

// Turns C strings, read as UTF-8, into a JSON array of texts so the expected answers stay short.
QJsonArray texts(std::initializer_list<const char *> items)
{
    QJsonArray array;
    for (const char *item : items)
        array.append(QString::fromUtf8(item));
    return array;
}

// Days are listed newest first, the order every full-range answer uses.
const QJsonArray kFourDays = texts({"2015-03-04", "2015-03-03", "2015-03-02", "2015-03-01"});

// Argument 3 sums the kind-1 samples and argument 2 the kind-2 ones. Direction 2 fills the first
// array and direction 1 the second. On the second day, the two direction-2 kind-1 samples of
// 1048576 + 524288 bytes give "1.50". In the wifi row, 8000 bytes is about 0.0076 MB and shows as
// "0.01". Samples on the days just outside the four-day range are left out of it, and the sample
// with a prefixed time is never counted.
std::vector<TrafficCase> trafficCases()
{
    // When the last day precedes the first, only the two named days are listed, the second
    // argument's first. Errors come from a day not written as zero-padded year-month-day, an
    // impossible day, a '%', a time after the day, a number as a day, a word as the kind, or a
    // missing kind; kind 1 gets no answer at all.
    return {
        {.name = "four_cellular_days_in_reverse",
         .arguments = {"2015-03-01", "2015-03-04", 3},
         .answer =
             QJsonArray{texts({"10.00", "0.00", "1.50", "0.00"}), texts({"0.00", "0.00", "1.00", "0.00"}), kFourDays}},
        {.name = "wifi",
         .arguments = {"2015-03-01", "2015-03-04", 2},
         .answer =
             QJsonArray{texts({"0.00", "0.50", "0.00", "0.00"}), texts({"0.00", "0.00", "0.00", "0.01"}), kFourDays}},
        {.name = "kind_as_text",
         .arguments = {"2015-03-02", "2015-03-02", "3"},
         .answer = QJsonArray{texts({"1.50"}), texts({"1.00"}), texts({"2015-03-02"})}},
        {.name = "days_one_apart",
         .arguments = {"2015-03-01", "2015-03-02", 3},
         .answer = QJsonArray{texts({"1.50", "0.00"}), texts({"1.00", "0.00"}), texts({"2015-03-02", "2015-03-01"})}},
        {.name = "last_before_first",
         .arguments = {"2015-03-04", "2015-03-01", 3},
         .answer = QJsonArray{texts({"0.00", "10.00"}), texts({"0.00", "0.00"}), texts({"2015-03-01", "2015-03-04"})}},
        {.name = "month_end",
         .arguments = {"2015-02-27", "2015-03-01", 3},
         .answer = QJsonArray{texts({"0.00", "7.00", "0.00"}), texts({"0.00", "0.00", "0.00"}),
                              texts({"2015-03-01", "2015-02-28", "2015-02-27"})}},
        {.name = "other_kind_gets_no_answer", .arguments = {"2015-03-01", "2015-03-04", 1}, .answer = QJsonValue::Null},
        {.name = "day_without_zeros", .arguments = {"2015-3-1", "2015-03-04", 3}, .answer = QJsonArray{}},
        {.name = "no_such_day", .arguments = {"2015-02-30", "2015-03-04", 3}, .answer = QJsonArray{}},
        {.name = "pattern_in_day", .arguments = {"2015-03-01", "2015-03-0%", 3}, .answer = QJsonArray{}},
        {.name = "day_with_time", .arguments = {"2015-03-01 00:00:00", "2015-03-04", 3}, .answer = QJsonArray{}},
        {.name = "day_as_number", .arguments = {20150301, "2015-03-04", 3}, .answer = QJsonArray{}},
        {.name = "kind_as_word", .arguments = {"2015-03-01", "2015-03-04", "wifi"}, .answer = QJsonArray{}},
        {.name = "two_arguments", .arguments = {"2015-03-01", "2015-03-04"}, .answer = QJsonArray{}},
    };
}

class Traffic : public WebAppTest {
protected:
    void SetUp() override
    {
        // Base setup runs before the inserts, and a failed insert stops the test before its body
        // runs.
        WebAppTest::SetUp();
        const struct {
            quint64 bytes;
            qint32 kind;
            const char *time;
            qint32 direction;
        } samples[] = {
            {1048576, 1, "2015-03-02 08:00:00", 2},
            {524288, 1, "2015-03-02 23:59:59", 2},
            {1048576, 1, "2015-03-02 12:00:00", 1},
            {10485760, 1, "2015-03-04 00:00:00", 2},
            {524288, 2, "2015-03-03 10:00:00", 2},
            {8000, 2, "2015-03-01 10:00:00", 1},
            // Next to the days asked for, or only alike in text.
            {7340032, 1, "2015-03-05 00:00:00", 2},
            {7340032, 1, "2015-02-28 23:59:59", 2},
            {7340032, 1, "x2015-03-02", 2},
        };
        for (const auto &s : samples)
            ASSERT_TRUE(KZNetFlowOperation::insertNetFlow(
                {.flowLength = s.bytes, .netStatus = s.kind, .timeStamp = s.time, .IOType = s.direction}));
    }
};

// One database for every row: the rows only read it.
TEST_F(Traffic, SumsPerDayKindAndDirection)
{
    RecordingCommandDelegate delegate;
    KZCDVNetworkMeter meter(&delegate);
    for (const TrafficCase &c : trafficCases()) {
        SCOPED_TRACE(c.name);
        // Cleared for each row so the checks see only this row's answer.
        delegate.answers.clear();
        meter.handle(PluginCommand("cb", "NetworkMeter", "getRencentMoreDayTraffic", c.arguments));
        // A null expectation means the plug-in must stay silent, as it does for kind 1.
        if (c.answer.isNull()) {
            EXPECT_TRUE(delegate.answers.isEmpty());
            continue;
        }
        ASSERT_EQ(delegate.answers.size(), 1);
        const PluginResult &result = delegate.answers.first().result;
        if (c.answer.toArray().isEmpty()) {
            EXPECT_EQ(result.status(), PluginResult::Error);
            // Error answers carry no message.
            EXPECT_TRUE(result.message().isUndefined());
            continue;
        }
        EXPECT_EQ(result.status(), PluginResult::OK);
        // Successful answers keep the callback.
        EXPECT_TRUE(result.keepCallback());
        EXPECT_EQ(result.message(), c.answer) << QJsonDocument(result.message().toArray()).toJson().toStdString();
    }
}

TEST(TrafficText, MegabytesWithTwoDecimals)
{
    // 1572864 bytes is 1.5 × 1048576. 5000 bytes is under 0.005 MB and rounds to "0.00", and
    // 10737418240 bytes, more than 32 bits can hold, gives "10240.00".
    EXPECT_EQ(KZCDVNetworkMeter::megabytes(1572864), QStringLiteral("1.50"));
    EXPECT_EQ(KZCDVNetworkMeter::megabytes(0), QStringLiteral("0.00"));
    EXPECT_EQ(KZCDVNetworkMeter::megabytes(5000), QStringLiteral("0.00"));
    EXPECT_EQ(KZCDVNetworkMeter::megabytes(10737418240ull), QStringLiteral("10240.00"));
}

class DatePicker : public WebAppTest {};

TEST_F(DatePicker, EachChosenDayAnswersTheLastCallAndCancelAnswersNothing)
{
    auto *page = new KZBaseViewController;
    navigation->pushViewController(page, false);
    // The delegate is tied to the page, and the picker appears on that page's view.
    RecordingCommandDelegate delegate(page);
    KZCDVNetworkMeter meter(&delegate);

    meter.handle(PluginCommand("first", "NetworkMeter", "showDateDialog", {}));
    // A second call while the first picker is open still leaves a single picker, and a choice
    // answers the latest callback id, "picker".
    meter.handle(PluginCommand("picker", "NetworkMeter", "showDateDialog", {}));
    SelectData *picker = meter.picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(page->view()->findChildren<SelectData *>().size(), 1) << "one picker at a time";
    EXPECT_EQ(picker->size(), QSize(320, 260));
    EXPECT_TRUE(delegate.answers.isEmpty());

    picker->picker()->setSelectedDate(QDate(2015, 3, 2));
    TestKit::click(picker->doneButton());
    ASSERT_EQ(delegate.answers.size(), 1);
    EXPECT_EQ(delegate.answers[0].callbackId, QStringLiteral("picker"));
    EXPECT_EQ(delegate.answers[0].result.status(), PluginResult::OK);
    EXPECT_EQ(delegate.answers[0].result.message(), QJsonValue("2015-03-02"));
    // The callback is kept, so the same call can be answered again by a later choice.
    EXPECT_TRUE(delegate.answers[0].result.keepCallback());
    EXPECT_FALSE(meter.picker());
    // The picker widget goes away through deferred deletion; sending the posted deletions lets the
    // check below see it gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page->view()->findChildren<SelectData *>().isEmpty());

    // The same call is answered again by a later choice; cancel answers nothing.
    meter.showDateDialog(PluginCommand("picker", "NetworkMeter", "showDateDialog", {}));
    ASSERT_TRUE(meter.picker());
    TestKit::click(meter.picker()->cancelButton());
    // Cancel leaves the answer count at one.
    EXPECT_EQ(delegate.answers.size(), 1);
    EXPECT_FALSE(meter.picker());
    meter.showDateDialog(PluginCommand("picker", "NetworkMeter", "showDateDialog", {}));
    meter.picker()->picker()->setSelectedDate(QDate(2015, 3, 4));
    TestKit::click(meter.picker()->doneButton());
    // A later choice answers the same callback again, making a second answer.
    ASSERT_EQ(delegate.answers.size(), 2);
    EXPECT_EQ(delegate.answers[1].result.message(), QJsonValue("2015-03-04"));
}

} // namespace

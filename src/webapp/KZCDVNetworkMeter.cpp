/*
 * Serves two page actions: per-day traffic totals and a day picker. For traffic, dayList checks
 * the two day texts and expands them into every day from last back to first. Each day is paired
 * with the next day as a range, KZNetFlowOperation sums the ranges for one network type, and the
 * totals go back as megabyte texts beside the day list. The picker action keeps its command, shows
 * a SelectData widget, sends each chosen day on that command, and then removes the widget through
 * the guarded pickDate pointer.
 */
#include "KZCDVNetworkMeter.h"

#include "KZBaseViewController.h"
#include "KZNetFlowOperation.h"
#include "Logging.h"
#include "MainWindow.h"

#include <QJsonArray>

namespace {

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// Accepts only a text that QDate parses with kDayFormat and that prints back identically, so a
// text without zero padding or with extra characters gives nullopt.
std::optional<QDate> dayOf(const QString &text)
{
    const QDate day = QDate::fromString(text, kDayFormat);
    if (!day.isValid() || day.toString(kDayFormat) != text)
        return std::nullopt;
    return day;
}

// The kind code as a number or a text of digits.
std::optional<int> kindCode(const QJsonValue &value)
{
    // A number goes through QJsonValue::toInt, which gives -1 for a fraction such as 3.5; that
    // matches neither kind code, so the request then gets no reply at all.
    if (value.isDouble())
        return value.toInt(-1);
    if (value.isString()) {
        bool ok = false;
        const int code = value.toString().trimmed().toInt(&ok);
        if (ok)
            return code;
    }
    return std::nullopt;
}

constexpr int kTabBarHeight = 49;
constexpr int kToolBarHeight = 44;
constexpr int kPickerHeight = 216;

} // namespace

KZCDVNetworkMeter::KZCDVNetworkMeter(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getRencentMoreDayTraffic"),
              [this](const PluginCommand &command) { getRencentMoreDayTraffic(command); });
    addAction(QStringLiteral("showDateDialog"), [this](const PluginCommand &command) { showDateDialog(command); });
}

KZCDVNetworkMeter::~KZCDVNetworkMeter()
{
    // pickDate reads null once the picker is destroyed, and deleting null does nothing.
    delete pickDate.data();
}

std::optional<QStringList> KZCDVNetworkMeter::dayList(const QString &first, const QString &last)
{
    const std::optional<QDate> from = dayOf(first);
    const std::optional<QDate> to = dayOf(last);
    if (!from || !to)
        return std::nullopt;
    if (*from == *to)
        return QStringList{last};
    QStringList days{last};
    // Example: when last is three days after first, between is 3, so the loop adds last minus 1
    // and last minus 2, giving four days from last to first. When first lies after last, between
    // is negative, the loop never runs, and the list is just last then first.
    const qint64 between = from->daysTo(*to);
    for (qint64 i = 1; i < between; ++i)
        days.append(to->addDays(-i).toString(kDayFormat));
    days.append(first);
    return days;
}

QString KZCDVNetworkMeter::megabytes(quint64 bytes)
{
    // A megabyte here is 1,048,576 bytes, so 1,572,864 bytes gives "1.50".
    return QString::asprintf("%.2f", double(bytes) / 1048576.0);
}

void KZCDVNetworkMeter::getRencentMoreDayTraffic(const PluginCommand &command)
{
    const QJsonValue first = command.argumentAt(0);
    const QJsonValue last = command.argumentAt(1);
    const std::optional<int> code = kindCode(command.argumentAt(2));
    if (command.count() < 3 || !first.isString() || !last.isString() || !code) {
        send(PluginResult::error(), command);
        return;
    }
    // Other codes never had an answer.
    if (*code != kCellularCode && *code != kWifiCode)
        return;
    KZLOG_INFO("开始时间是--->{}", first.toString().left(32).toStdString());
    KZLOG_INFO("结束时间是--->{}", last.toString().left(32).toStdString());
    const std::optional<QStringList> days = dayList(first.toString(), last.toString());
    if (!days) {
        send(PluginResult::error(), command);
        return;
    }
    KZLOG_INFO("相差的天数为----->{}", days->size() - 1);
    // Page code 3 (cellular) becomes network type 1 and page code 2 (Wi-Fi) becomes type 2 for
    // KZNetFlowOperation.
    const qint32 netType = *code == kCellularCode ? 1 : 2;
    QList<std::pair<QString, QString>> ranges;
    for (const QString &day : *days)
        ranges.append({day, QDate::fromString(day, kDayFormat).addDays(1).toString(kDayFormat)});
    QJsonArray received;
    QJsonArray sent;
    for (const KZNetFlowOperation::Totals &totals : KZNetFlowOperation::sumNetFlowInRanges(ranges, netType)) {
        received.append(megabytes(totals.received));
        sent.append(megabytes(totals.sent));
    }
    PluginResult result = PluginResult::ok(QJsonArray{received, sent, QJsonArray::fromStringList(*days)});
    result.setKeepCallback(true);
    send(result, command);
}

void KZCDVNetworkMeter::showDateDialog(const PluginCommand &command)
{
    // The command is stored before the page check, so a later changeDate still answers it even
    // when no picker could be shown.
    m_dateCommand = command;
    delete pickDate.data();
    KZBaseViewController *page = viewController();
    if (!page)
        return;
    QWidget *view = page->view();
    auto *picker = new SelectData(view);
    // The status bar height is subtracted and added back, so y is the view height less 49 + 44 +
    // 216 = 309; a 568-pixel view puts the picker's top at 259.
    const int y = view->height() - MainWindow::kStatusBarHeight - kTabBarHeight - kToolBarHeight - kPickerHeight +
                  MainWindow::kStatusBarHeight;
    picker->move(0, y);
    picker->setDelegate(this);
    picker->show();
    picker->raise();
    pickDate = picker;
}

void KZCDVNetworkMeter::changeDate(const QString &day)
{
    if (m_dateCommand) {
        PluginResult result = PluginResult::ok(day);
        result.setKeepCallback(true);
        send(result, *m_dateCommand);
    }
    dissmissPicker();
}

void KZCDVNetworkMeter::dissmissPicker()
{
    if (pickDate) {
        pickDate->hide();
        // deleteLater defers destruction to the event loop, so a call that comes from the picker
        // itself can finish before the widget goes.
        pickDate->deleteLater();
        pickDate = nullptr;
    }
}

#pragma once

#include "HybridPlugin.h"
#include "SelectData.h"

#include <QDate>
#include <QPointer>
#include <QStringList>

#include <optional>

// The traffic the program caused, per day, network kind and direction, for a
// web page; and a day picker whose choices go back to the page.
class KZCDVNetworkMeter : public HybridPlugin, public SelectDataDelegate {
    Q_OBJECT
public:
    // The page's kind codes.
    static constexpr int kCellularCode = 3;
    static constexpr int kWifiCode = 2;

    explicit KZCDVNetworkMeter(CommandDelegate *commandDelegate);
    ~KZCDVNetworkMeter() override;

    // [0] first day, [1] last day ("yyyy-MM-dd"), [2] kind code: OK (kept)
    // [[received MB per day], [sent MB per day], [days]], the days from the
    // last to the first.
    void getRencentMoreDayTraffic(const PluginCommand &command);
    // Shows the picker over the page; each chosen day answers this command.
    void showDateDialog(const PluginCommand &command);

    void changeDate(const QString &day) override;
    void dissmissPicker() override;

    // The days from last to first: the last, the days between, the first
    // (once when they are the same day); nullopt when either is no
    // "yyyy-MM-dd" day.
    static std::optional<QStringList> dayList(const QString &first, const QString &last);
    // Megabytes of 1,048,576 bytes with two decimals.
    static QString megabytes(quint64 bytes);

    SelectData *picker() const { return pickDate; }

private:
    std::optional<PluginCommand> m_dateCommand;
    QPointer<SelectData> pickDate;
};

// The store's table with 200 catalogue rows made, shown and scrolled from
// top to bottom a row at a time (rows made only for the screen and reused),
// beside a QListWidget showing the same names and icons scrolled the same
// way; the sides alternate round by round.

#include "AppPaths.h"
#include "KZAppIconCache.h"
#include "KZDBManager.h"
#include "KZStoreCell.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>

#include "SideBySide.h"

#include <cstdio>

namespace {

// Times building, showing and scrolling 200 rows of the store's TableView against a QListWidget
// holding the same names and icons, with bench::alternate interleaving the two sides round by
// round. catalogue builds the models once and both sides share them. main first gives the app a
// home, a database, a theme and 20 icon files on disk, and the sides read those icons later. Each
// side moves down one row height per step and grabs the viewport at every step. A side passes only
// if more than 190 of those grabs were painted.
constexpr int kRows = 200;
constexpr int kIcons = 20; // apps share a few icon files, as in a real catalogue

QList<KZAppModel> catalogue()
{
    QList<KZAppModel> apps;
    for (int i = 0; i < kRows; ++i) {
        KZAppModel app;
        // i % kIcons sends rows 0, 20, 40 and so on to bench.app.0, so each of the 20 icon files
        // serves ten rows.
        app.appId = QStringLiteral("bench.app.%1").arg(i % kIcons);
        app.appName = QStringLiteral("应用%1").arg(i);
        app.appDescription = QStringLiteral("查询每月电费账单与缴费记录，查看所在地区的计划停电公告 %1").arg(i);
        apps << app;
    }
    return apps;
}

// The rows painted while scrolling, counted on both sides.
bool storeTableScroll(const QList<KZAppModel> &apps)
{
    int frames = 0;
    {
        TableView table;
        table.resize(320, 460);
        table.setRowHeight(KZStoreCell::kRowHeight);
        table.setDataSource([](TableView *) { return kRows; },
                            [&apps](TableView *, int row, QWidget *reusable) -> QWidget * {
                                // The table hands back a widget it no longer shows, or null; a new
                                // cell is made only when this cast yields nothing, and otherwise
                                // the cell is refilled with this row's app.
                                auto *cell = qobject_cast<KZStoreCell *>(reusable);
                                if (!cell)
                                    cell = new KZStoreCell(320);
                                cell->setAppInfo(apps.at(row));
                                return cell;
                            });
        table.show();
        QScrollBar *bar = table.verticalScrollBar();
        for (int y = 0; y <= bar->maximum(); y += KZStoreCell::kRowHeight) {
            bar->setValue(y);
            frames += table.viewport()->grab().isNull() ? 0 : 1;
        }
        // A smaller range means the later rows were never reached, so the round fails whatever the
        // grab count is.
        if (bar->maximum() < (kRows - 10) * KZStoreCell::kRowHeight)
            return false;
    }
    return frames > kRows - 10;
}

bool listWidgetScroll(const QList<KZAppModel> &apps)
{
    int frames = 0;
    {
        QListWidget list;
        list.resize(320, 460);
        list.setIconSize(QSize(49, 49));
        for (int i = 0; i < kRows; ++i) {
            const QString path = KZAppIconCache::iconFilePath(apps.at(i).appId);
            auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(KZAppIconCache::loadImage(path))),
                                             apps.at(i).appName + QLatin1Char('\n') + apps.at(i).appDescription);
            item->setSizeHint(QSize(320, KZStoreCell::kRowHeight));
            list.addItem(item);
        }
        // Per-pixel mode makes the bar's values pixels rather than item indices, so steps of
        // kRowHeight move one row, as they do on the table's side.
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Until the list is shown, the scroll bar's maximum may not reflect the items yet, and the
        // loop below could then end at once.
        list.show(); // lays the items out, as the store's table is
        QScrollBar *bar = list.verticalScrollBar();
        for (int y = 0; y <= bar->maximum(); y += KZStoreCell::kRowHeight) {
            bar->setValue(y);
            frames += list.viewport()->grab().isNull() ? 0 : 1;
        }
        if (list.count() != kRows)
            return false;
    }
    return frames > kRows - 10;
}

} // namespace

int main(int argc, char **argv)
{
    // This must be set before QApplication is built, because that is when the platform is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home"))))
        bench::fail("store", "cannot make an app home");
    KZDBManager::initDBSettings();
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    // The image is wholly overwritten by fill on each pass, so it is never saved uninitialized.
    QImage icon(120, 120, QImage::Format_ARGB32);
    for (int i = 0; i < kIcons; ++i) {
        // Each icon gets its own colour; for example, i = 19 gives rgb(230, 120, 105).
        icon.fill(qRgb(40 + i * 10, 120, 200 - i * 5));
        KZAppIconCache::saveAppIconToDisk(icon, QStringLiteral("bench.app.%1").arg(i));
    }
    const QList<KZAppModel> apps = catalogue();
    const bench::Rounds rounds = bench::alternate(
        "store list scroll", bench::roundsArgument(argc, argv, 7),
        [&] { return bench::timed([&] { return storeTableScroll(apps); }); },
        [&] { return bench::timed([&] { return listWidgetScroll(apps); }); });
    bench::report("store list scroll", "QListWidget", rounds, {"ms", 1000}, bench::Ratio::OursOverReference, 0,
                  "the store's table of 200 rows made, shown and scrolled a row at a time with each frame grabbed, "
                  "beside a QListWidget of the same names and icons doing the same");
    return 0;
}

// The store list with 200 catalogue rows: every row built, filled and laid
// out at once, and the store's table scrolled from top to bottom (rows made
// only for the screen and reused), beside a QListWidget showing the same
// names and icons as the reference.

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

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kRows = 200;
constexpr int kIcons = 20; // apps share a few icon files, as in a real catalogue

QList<KZAppModel> catalogue()
{
    QList<KZAppModel> apps;
    for (int i = 0; i < kRows; ++i) {
        KZAppModel app;
        app.appId = QStringLiteral("bench.app.%1").arg(i % kIcons);
        app.appName = QStringLiteral("应用%1").arg(i);
        app.appDescription = QStringLiteral("查询每月电费账单与缴费记录，查看所在地区的计划停电公告 %1").arg(i);
        apps << app;
    }
    return apps;
}

void BM_StoreRows_BuildAndLayOut(benchmark::State &state)
{
    const QList<KZAppModel> apps = catalogue();
    for (auto _ : state) {
        QWidget list;
        list.resize(320, kRows * KZStoreCell::kRowHeight);
        for (int i = 0; i < kRows; ++i) {
            auto *cell = new KZStoreCell(320, &list);
            cell->setAppInfo(apps.at(i));
            cell->move(0, i * KZStoreCell::kRowHeight);
        }
        benchmark::DoNotOptimize(list.grab(QRect(0, 0, 320, 568)));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_StoreTable_ScrollThrough(benchmark::State &state)
{
    const QList<KZAppModel> apps = catalogue();
    for (auto _ : state) {
        TableView table;
        table.resize(320, 460);
        table.setRowHeight(KZStoreCell::kRowHeight);
        table.setDataSource([](TableView *) { return kRows; },
                            [&apps](TableView *, int row, QWidget *reusable) -> QWidget * {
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
            benchmark::DoNotOptimize(table.viewport()->grab());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Reference_QListWidget(benchmark::State &state)
{
    const QList<KZAppModel> apps = catalogue();
    for (auto _ : state) {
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
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.show(); // lays the items out, as the store's table is
        QScrollBar *bar = list.verticalScrollBar();
        for (int y = 0; y <= bar->maximum(); y += KZStoreCell::kRowHeight) {
            bar->setValue(y);
            benchmark::DoNotOptimize(list.viewport()->grab());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(BM_StoreRows_BuildAndLayOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreTable_ScrollThrough)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_QListWidget)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home")))) {
        std::fprintf(stderr, "store_bench: cannot make an app home\n");
        return 1;
    }
    KZDBManager::initDBSettings();
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    QImage icon(120, 120, QImage::Format_ARGB32);
    for (int i = 0; i < kIcons; ++i) {
        icon.fill(qRgb(40 + i * 10, 120, 200 - i * 5));
        KZAppIconCache::saveAppIconToDisk(icon, QStringLiteral("bench.app.%1").arg(i));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

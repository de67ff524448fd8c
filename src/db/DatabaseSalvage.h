#pragma once

#include <QList>
#include <QString>

// What still reads of a damaged program database, copied into the fresh one
// that takes its place: every table whose entry and pages read (those of its
// list of tables that read included), each table's rows that read, then its
// indexes, views and triggers and its AUTOINCREMENT counters. What is lost
// is logged exactly: each table's records, or that their number cannot be
// known, and the entries of the list of tables that were lost.
namespace DatabaseSalvage {

// A table of the app's own, whose pages are looked for where a damaged
// file's list of tables lost its entry.
struct OwnTable {
    QString name;
    // The statement it was first made with: its rows hold at least these
    // columns (the fresh database gives those added since).
    QString statement;
};

// Copies into the queue's database, whose tables are made, what reads of the
// damaged file `damaged` (left as it is). A copy of the file, whose list of
// tables is written anew where it does not read whole, is made in
// `scratchFolder` and removed.
void salvage(const QString &damaged, const QList<OwnTable> &own, const QString &scratchFolder);

// The name pattern of that copy, for removing one a kill left behind.
constexpr const char *kScratchPattern = "salvage-XXXXXX.sqlite";

} // namespace DatabaseSalvage

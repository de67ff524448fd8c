#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// A database file read page by page, by the file format's own grammar, for
// what the library cannot reach in a damaged file: the trees that no entry
// of its list of tables leads to any more. Nothing read is trusted: every
// size and offset is checked against its page, and a page that does not
// parse is a damaged page. Reads only; one thread.
class SqlitePages {
public:
    // A row of a table tree: its row id and its fields' serial types, with
    // their values when asked for.
    struct Record {
        qint64 rowId = 0;
        QList<quint64> types;
        QVariantList values;
    };
    // What walking one tree found.
    struct Walk {
        qint64 records = 0;
        bool whole = true; // every page of it parsed, every record with it
    };

    // False when the file has no database header.
    bool open(const QString &path);
    quint32 pageSize() const { return m_pageSize; }
    // Pages the file holds (a file cut short holds fewer than its header says).
    quint32 pageCount() const { return m_pages; }

    // Roots of the trees no page leads to: pages of a tree that are neither
    // a child of another, nor on the free list, nor pointer-map pages. The
    // list of tables' own root (page 1) is not one of them.
    struct Roots {
        QList<quint32> tables;
        QList<quint32> indexes;
    };
    Roots unreferencedRoots();
    // Hands each record of the table tree at `root` to `each` (false from it
    // stops the walk), in key order, its values decoded when `values`.
    Walk walkTable(quint32 root, bool values, const std::function<bool(const Record &)> &each);

    // Makes page 1 the root of an empty list of tables, on the free list
    // nothing and the file in rollback mode: for a copy of a damaged file
    // whose list is then written anew. The other pages stay as they are.
    static bool clearListOfTables(const QString &path);

private:
    struct Page {
        quint32 number = 0;
        QByteArray bytes;
        int header = 0; // where the tree's page header starts (100 on page 1)
        quint8 type = 0;
        int cells = 0;
    };
    std::optional<Page> readPage(quint32 number);
    // The page as a tree page: its header and cell pointers in bounds.
    bool parseTreePage(Page &page) const;
    int cellOffset(const Page &page, int cell) const;
    // The child pages of an interior page, the right-most last; nullopt when
    // a cell does not parse.
    std::optional<QList<quint32>> children(const Page &page) const;
    // A table leaf's cell: row id and record; nullopt when it does not parse.
    std::optional<Record> leafRecord(const Page &page, int cell, bool values);
    // `size` bytes of a cell's payload: `local` of them on the page at `at`,
    // the rest on overflow pages.
    std::optional<QByteArray> payload(const Page &page, int at, quint64 size, quint64 local);
    quint64 localSize(quint64 payload) const;

    QFile m_file;
    quint32 m_pageSize = 0;
    quint32 m_usable = 0;
    quint32 m_pages = 0;
    quint32 m_freeTrunk = 0;
    quint32 m_freeCount = 0;
    bool m_autoVacuum = false;
    int m_encoding = 1;
};

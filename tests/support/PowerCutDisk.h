#pragma once

// The crash tests' disk after a power cut, rebuilt from a child's log of its
// file system changes (FileOpCounter.h's fileops::record).

#include "TestKit.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>

namespace TestKit {

// A disk's state after a power cut, rebuilt from the child's log of writes,
// syncs and name changes (a database's are left out). Files and folders are inodes: a write lands in an
// inode's data, a name change in a folder's entries. A write reaches the disk
// for sure once its file is synced, a name change once its folder is; any
// other change made before the cut may or may not have.
class PowerCutDisk {
public:
    struct Inode {
        bool folder = false;
        QByteArray data;
        std::map<QString, int> entries;
    };
    using State = std::map<int, Inode>;

    explicit PowerCutDisk(const QString &root) : m_root(root)
    {
        m_start[kRoot].folder = true;
        scan(root, kRoot);
        m_full = m_start;
    }

    // Reads a process's log, up to its first `most` changes, after the
    // changes read before (a later process on the same disk, whose page
    // cache holds all of them); false when it cannot be read.
    bool load(const QString &logPath, size_t most = kNever)
    {
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return false;
        State &full = m_full;
        std::map<int, std::vector<size_t>> &pending = m_pending; // inode -> changes not yet synced
        std::map<int, int> handles;                              // the log's handle -> inode
        const size_t first = m_changes.size();
        while (!log.atEnd() && m_changes.size() - first < most) {
            const QByteArray line = log.readLine().chopped(1);
            const QList<QByteArray> f = line.split(' ');
            Change change;
            change.op = line.at(0);
            const int id = kFirstNew + int(m_changes.size());
            auto pathAt = [&](int index) { return QString::fromUtf8(f.mid(index).join(' ')); };
            switch (change.op) {
            case 'O': {
                const int flags = f.at(2).toInt();
                const QString path = pathAt(4);
                if (path.contains(QLatin1String(".sqlite")))
                    continue; // a database's own writes are not replayed
                if ((flags & O_TMPFILE) == O_TMPFILE) {
                    handles[f.at(1).toInt()] = id;
                    full[id];
                    continue;
                }
                const std::optional<int> found = resolve(full, path);
                if (found) {
                    handles[f.at(1).toInt()] = *found;
                    if (!(flags & O_TRUNC))
                        continue;
                    change.op = 'X';
                    change.inode = *found;
                    change.cover = *found;
                } else if (flags & O_CREAT) {
                    handles[f.at(1).toInt()] = id;
                    change.op = 'C';
                    change.inode = id;
                    if (!place(full, path, &change.parent, &change.name))
                        continue;
                } else {
                    continue;
                }
                break;
            }
            case 'W':
            case 'X':
            case 'S':
            case 'L': {
                const auto handle = handles.find(f.at(1).toInt());
                if (handle == handles.end())
                    continue;
                change.inode = handle->second;
                if (change.op == 'W') {
                    change.offset = f.at(2).toLongLong();
                    change.bytes = QByteArray::fromHex(f.at(3));
                    change.cover = change.inode;
                } else if (change.op == 'X') {
                    change.offset = f.at(2).toLongLong();
                    change.cover = change.inode;
                } else if (change.op == 'L' && !place(full, pathAt(2), &change.parent, &change.name)) {
                    continue;
                }
                break;
            }
            case 'F':
                break;
            case 'H': {
                // A second name for a file that has one.
                const std::optional<int> linked = resolve(full, QString::fromUtf8(f.at(1)));
                if (!linked || !place(full, QString::fromUtf8(f.at(2)), &change.parent, &change.name))
                    continue;
                change.op = 'L';
                change.inode = *linked;
                break;
            }
            case 'N':
                m_notes.push_back({line.mid(2), m_changes.size()});
                continue;
            case 'M':
            case 'U':
            case 'D': {
                const QString path = pathAt(1);
                if (path.contains(QLatin1String(".sqlite")) || !place(full, path, &change.parent, &change.name))
                    continue;
                change.inode = change.op == 'M' ? id : resolve(full, path).value_or(-1);
                break;
            }
            case 'R': {
                // Names hold no spaces: the tests' paths are plain.
                const QString from = QString::fromUtf8(f.at(1));
                if (!place(full, from, &change.parent, &change.name) ||
                    !place(full, QString::fromUtf8(f.at(2)), &change.toParent, &change.toName))
                    continue;
                change.inode = resolve(full, from).value_or(-1);
                break;
            }
            default:
                return false;
            }
            // A name change is held by its folder's sync (a rename by the
            // folder it lands in).
            if (change.parent >= 0)
                change.cover = change.op == 'R' ? change.toParent : change.parent;
            const size_t index = m_changes.size();
            m_changes.push_back(change);
            m_syncedBy.push_back(kNever);
            apply(full, change);
            if (change.op == 'S' || change.op == 'F') {
                for (auto &[inode, waiting] : pending) {
                    if (change.op == 'F' || inode == change.inode) {
                        for (const size_t earlier : waiting)
                            m_syncedBy[earlier] = index;
                        waiting.clear();
                    }
                }
            } else {
                pending[change.cover].push_back(index);
            }
        }
        return true;
    }

    size_t size() const { return m_changes.size(); }

    // The notes a process logged, each with the number of changes issued
    // before it.
    const std::vector<std::pair<QByteArray, size_t>> &notes() const { return m_notes; }

    // The disk as the processes after the changes read so far see it.
    const State &live() const { return m_full; }

    // Whether a path below the root names something in the state.
    bool has(const State &state, const QString &relative) const
    {
        return resolve(state, m_root + QLatin1Char('/') + relative).has_value();
    }

    // The changes before the cut that no sync before it holds.
    std::vector<size_t> unsynced(size_t cut) const
    {
        std::vector<size_t> changes;
        for (size_t i = 0; i < cut; ++i) {
            if (m_changes[i].op != 'S' && m_changes[i].op != 'F' && m_syncedBy[i] >= cut)
                changes.push_back(i);
        }
        return changes;
    }

    // The disk after a cut before change `cut`, with the unsynced changes
    // `reached` on it.
    State at(size_t cut, const std::set<size_t> &reached) const
    {
        State state = m_start;
        for (size_t i = 0; i < cut; ++i) {
            if (m_syncedBy[i] < cut || reached.count(i))
                apply(state, m_changes[i]);
        }
        return state;
    }

    // The folders below the root written out as the state has them.
    void write(const State &state, const QStringList &folders) const
    {
        for (const QString &folder : folders) {
            QDir(m_root + QLatin1Char('/') + folder).removeRecursively();
            if (const std::optional<int> inode = resolve(state, m_root + QLatin1Char('/') + folder))
                writeTree(state, *inode, m_root + QLatin1Char('/') + folder);
        }
    }

    // A digest of what the folders hold.
    QByteArray digest(const State &state, const QStringList &folders) const
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const QString &folder : folders) {
            if (const std::optional<int> inode = resolve(state, m_root + QLatin1Char('/') + folder))
                hashTree(state, *inode, hash);
            hash.addData("|");
        }
        return hash.result();
    }

private:
    static constexpr int kRoot = 1;
    static constexpr int kFirstNew = 1 << 20;
    static constexpr size_t kNever = ~size_t(0);

    struct Change {
        char op = 0; // C create, X cut, W write, S sync, F sync all, M, U, D, R, L
        int inode = -1;
        int cover = -1;  // the inode whose sync holds the change
        int parent = -1; // the folder of a name change, and its name there
        QString name;
        int toParent = -1;
        QString toName;
        qint64 offset = 0;
        QByteArray bytes;
    };

    void scan(const QString &path, int inode)
    {
        const QFileInfoList items =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &item : items) {
            const int id = m_nextScanned++;
            m_start[inode].entries[item.fileName()] = id;
            if (item.isDir()) {
                m_start[id].folder = true;
                scan(item.filePath(), id);
            } else {
                m_start[id].data = TestKit::readFile(item.filePath());
            }
        }
    }

    static QString parentOf(const QString &path) { return QFileInfo(path).path(); }

    // The folder inode and the name of a path.
    bool place(const State &state, const QString &path, int *parent, QString *name) const
    {
        const std::optional<int> folder = resolve(state, parentOf(path));
        if (!folder)
            return false;
        *parent = *folder;
        *name = QFileInfo(path).fileName();
        return true;
    }

    std::optional<int> resolve(const State &state, const QString &path) const
    {
        if (path == m_root)
            return kRoot;
        if (!path.startsWith(m_root + QLatin1Char('/')))
            return std::nullopt;
        int inode = kRoot;
        for (const QString &name : path.mid(m_root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const auto found = state.find(inode);
            if (found == state.end() || !found->second.folder)
                return std::nullopt;
            const auto entry = found->second.entries.find(name);
            if (entry == found->second.entries.end())
                return std::nullopt;
            inode = entry->second;
        }
        return inode;
    }

    // One change, made on the inodes the run made it on: a name change
    // lands in its folder whether or not that folder can be reached.
    static void apply(State &state, const Change &change)
    {
        switch (change.op) {
        case 'C':
        case 'M':
        case 'L': {
            Inode &folder = state[change.parent];
            folder.folder = true;
            if (!folder.entries.count(change.name)) {
                folder.entries[change.name] = change.inode;
                state[change.inode].folder = change.op == 'M';
            }
            break;
        }
        case 'X':
            state[change.inode].data.resize(change.offset);
            break;
        case 'W': {
            QByteArray &data = state[change.inode].data;
            if (data.size() < change.offset + change.bytes.size())
                data.resize(change.offset + change.bytes.size(), '\0');
            data.replace(change.offset, change.bytes.size(), change.bytes);
            break;
        }
        case 'U':
        case 'D':
        case 'R': {
            Inode &folder = state[change.parent];
            const auto entry = folder.entries.find(change.name);
            if (entry == folder.entries.end() || entry->second != change.inode)
                break;
            folder.entries.erase(entry);
            if (change.op == 'R')
                state[change.toParent].entries[change.toName] = change.inode;
            break;
        }
        default:
            break;
        }
    }

    void writeTree(const State &state, int inode, const QString &path) const
    {
        const auto found = state.find(inode);
        const Inode item = found == state.end() ? Inode() : found->second;
        if (!item.folder) {
            TestKit::writeFile(path, item.data);
            return;
        }
        QDir().mkpath(path);
        for (const auto &[name, child] : item.entries)
            writeTree(state, child, path + QLatin1Char('/') + name);
    }

    void hashTree(const State &state, int inode, QCryptographicHash &hash) const
    {
        const auto found = state.find(inode);
        const Inode item = found == state.end() ? Inode() : found->second;
        if (!item.folder) {
            hash.addData(QByteArray::number(item.data.size()) + ':');
            hash.addData(item.data);
            return;
        }
        for (const auto &[name, child] : item.entries) {
            hash.addData(name.toUtf8() + "{");
            hashTree(state, child, hash);
            hash.addData("}");
        }
    }

    QString m_root;
    State m_start;
    State m_full; // after every change read
    std::map<int, std::vector<size_t>> m_pending;
    int m_nextScanned = kRoot + 1;
    std::vector<Change> m_changes;
    std::vector<size_t> m_syncedBy; // the sync that holds each change
    std::vector<std::pair<QByteArray, size_t>> m_notes;
};

// The unsynced changes that reach the disk: every subset of a few, a
// seeded choice of many.
inline std::vector<std::set<size_t>> reachedSets(const std::vector<size_t> &unsynced, unsigned seed)
{
    std::vector<std::set<size_t>> sets;
    const size_t n = unsynced.size();
    if (n <= 8) {
        for (quint32 mask = 0; mask < (1u << n); ++mask) {
            std::set<size_t> reached;
            for (size_t i = 0; i < n; ++i) {
                if ((mask >> i) & 1)
                    reached.insert(unsynced[i]);
            }
            sets.push_back(reached);
        }
        return sets;
    }
    for (size_t i = 0; i <= n; ++i) {
        sets.emplace_back(unsynced.begin(), unsynced.begin() + qsizetype(i));
        if (i < n) {
            std::set<size_t> allBut(unsynced.begin(), unsynced.end());
            allBut.erase(unsynced[i]);
            sets.push_back(allBut);
            sets.push_back({unsynced[i]});
        }
    }
    std::mt19937 random(seed);
    for (int k = 0; k < 24; ++k) {
        std::set<size_t> reached;
        for (const size_t change : unsynced) {
            if (random() & 1)
                reached.insert(change);
        }
        sets.push_back(reached);
    }
    return sets;
}

} // namespace TestKit

#pragma once

// What the crash test's child does to the file store, shared by the child and
// the test: the child prints "B <step> <op> <name> <size>" before each change
// and "E <step> <code>" after it; the test rebuilds every file's content from
// those lines with the same data.

#include <QByteArray>

#include <vector>

namespace vfscrash {

inline constexpr int kFiles = 8;
// Files that would grow past this are deleted instead, so freed blocks get reused.
inline constexpr int kLargestCapacity = 24576;

enum Op : char { WriteNew = 'W', Move = 'M', Append = 'A', Delete = 'D' };

// The data of one step: varied bytes, zeros and every key value included.
inline QByteArray dataOf(int step, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2654435761u * quint32(step + 1);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// A small deterministic generator per step.
inline quint32 draw(int step, int salt)
{
    quint32 x = quint32(step) * 2246822519u + quint32(salt) * 3266489917u + 374761393u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    x *= 3266489917u;
    x ^= x >> 16;
    return x;
}

// The overwrite test's package before the child runs: files and one freed
// block, so that overwrites go to freed blocks, to new space and to the
// space they themselves freed.
struct Version {
    QByteArray name;
    int size;
    int seed;
};
inline std::vector<Version> startingFiles()
{
    return {{"a", 8000, 900}, {"b", 100, 901}, {"c", 3000, 902}, {"gone", 5000, 903}};
}
inline constexpr const char *kDeletedAtStart = "gone";
// What the child overwrites, in order; each fits the file's block.
inline std::vector<Version> overwrites()
{
    return {{"a", 8000, 910}, {"b", 4000, 911}, {"c", 10, 912},  {"a", 5000, 913},
            {"b", 4096, 914}, {"a", 8192, 915}, {"c", 4000, 916}};
}

// The fill test: a kept file of 50 MiB, then cycles that fill the rest of
// the limit with one file, delete it and write one of a few small notes.
inline constexpr int kKeptSize = 50 * 1024 * 1024;
inline constexpr int kNotes = 4;
// The space left beside the kept file and the notes' blocks.
inline constexpr int kFillSize = 10 * 1024 * 1024 - kNotes * 4096;
inline QByteArray noteName(int cycle)
{
    return "note" + QByteArray::number(cycle % kNotes);
}
inline QByteArray noteOf(int cycle)
{
    return dataOf(1000 + cycle, 3000 + cycle * 37 % 1000);
}

} // namespace vfscrash

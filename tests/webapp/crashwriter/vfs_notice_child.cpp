// The notice test's child: one start of the app as far as the notices of
// damaged files go. It settles the store's notice an earlier version kept in
// two places (as the app's start does), tells what earlier starts noted (as
// the first window does), opens the file store's package and tells what the
// open found (as the store's handler does), printing "P" before each telling
// and "T <notice>" for each notice told:
//   vfs_notice_child HOME PACKAGE STOP_AFTER
// STOP_AFTER 0 runs to the end and prints "C <changes>"; another number stops
// after that many changes below HOME to be killed there (FileOpCounter.h);
// record=LOG runs to the end logging every change, and each telling as a
// note, for a power-cut replay.

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "FileOpCounter.h"
#include "VfsStore.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Unbuffered, so that a line is out before the next change starts.
void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.constData() + done, size_t(text.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

void tell()
{
    fileops::note("P");
    say("P");
    const QStringList notices = DamagedFiles::takeNotices();
    fileops::note("T");
    for (const QString &notice : notices)
        say("T " + notice.toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HOME PACKAGE STOP_AFTER|record=LOG\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!AppPaths::setHome(QString::fromLocal8Bit(argv[1])))
        return 3;
    const QByteArray stop = argv[3];
    if (stop.startsWith("record="))
        fileops::record(QFile::encodeName(AppPaths::home()).constData(), stop.constData() + 7);
    else
        fileops::arm(QFile::encodeName(AppPaths::home()).constData(), std::atoi(argv[3]));
    VfsStore::dropNoticeNotedElsewhere(QString::fromLocal8Bit(argv[2]));
    tell();
    VfsStore store;
    say("O " + QByteArray::number(store.vfsInit(QString::fromLocal8Bit(argv[2]))));
    tell();
    say("C " + QByteArray::number(fileops::count()));
    return 0;
}

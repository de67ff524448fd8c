// The crash test's child: opens a file store package and changes it step by
// step until it is killed or the steps run out.
//   vfs_crash_writer PACKAGE FIRST_STEP COUNT

#include "VfsCrashWorkload.h"
#include "VfsStore.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <unistd.h>

using namespace vfscrash;

namespace {

// Unbuffered, so that a line is out before the step it announces starts.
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PACKAGE FIRST_STEP COUNT\n", argv[0]);
        return 2;
    }
    VfsStore store;
    const int init = store.vfsInit(QString::fromLocal8Bit(argv[1]));
    if (init != vfs::Done) {
        say("F " + QByteArray::number(init));
        return 1;
    }
    const int first = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int step = first; step < first + count; ++step) {
        const QByteArray name = "f" + QByteArray::number(draw(step, 1) % kFiles);
        const auto field = vfs::nameField(name);
        const VfsFileNode *node = nullptr;
        for (int i = 0; i < store.list().count(); ++i)
            if (store.list().at(i).name == *field)
                node = &store.list().at(i);
        Op op = WriteNew;
        int size = int(draw(step, 2) % 6001);
        if (node) {
            const quint32 pick = draw(step, 3) % 10;
            if (pick < 5) {
                op = Append;
                size = 1 + int(draw(step, 4) % 3000);
            } else if (pick < 8 && node->capacity < kLargestCapacity) {
                op = Move;
                size = node->capacity + 1 + int(draw(step, 5) % 4096);
            } else {
                op = Delete;
                size = 0;
            }
        }
        say("B " + QByteArray::number(step) + ' ' + char(op) + ' ' + name + ' ' + QByteArray::number(size));
        const QByteArray data = dataOf(step, size);
        int code = 0;
        switch (op) {
        case WriteNew:
            code = store.vfsWrite(name, data, 0);
            break;
        case Move:
            code = store.vfsWrite(name, data, 1);
            break;
        case Append:
            code = store.vfsAppData2File(name, data);
            break;
        case Delete:
            code = store.resetFileNode(name) == 1 ? 0 : -2;
            break;
        }
        say("E " + QByteArray::number(step) + ' ' + QByteArray::number(code));
    }
    return 0;
}

// The web apps' file store: writing (in place) and reading a 4 KiB and a
// 1 MiB file, beside plain file writes and reads of the same bytes (open,
// write or read at offset 0, close), in bytes per second.

#include "VfsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

QByteArray payload(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

VfsStore &storeWith(qint64 size)
{
    static VfsStore store;
    static bool ready = false;
    if (!ready) {
        store.vfsInit(folder().path() + QStringLiteral("/vfs"));
        ready = true;
    }
    store.vfsWrite("file" + QByteArray::number(size), payload(size), 1);
    return store;
}

QByteArray plainPath(qint64 size)
{
    return QFile::encodeName(folder().path() + QStringLiteral("/plain%1").arg(size));
}

void BM_Vfs_Write(benchmark::State &state)
{
    const qint64 size = state.range(0);
    VfsStore &store = storeWith(size);
    const QByteArray name = "file" + QByteArray::number(size);
    const QByteArray data = payload(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.vfsWrite(name, data, 1));
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Vfs_Read(benchmark::State &state)
{
    const qint64 size = state.range(0);
    VfsStore &store = storeWith(size);
    const QByteArray name = "file" + QByteArray::number(size);
    QByteArray data;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.vfsRead(name, &data));
        if (data.size() != size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Plain_Write(benchmark::State &state)
{
    const qint64 size = state.range(0);
    const QByteArray path = plainPath(size);
    const QByteArray data = payload(size);
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::pwrite(fd, data.constData(), size_t(size), 0));
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Plain_Read(benchmark::State &state)
{
    const qint64 size = state.range(0);
    const QByteArray path = plainPath(size);
    QByteArray data(size, Qt::Uninitialized);
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::pread(fd, data.data(), size_t(size), 0));
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

} // namespace

BENCHMARK(BM_Vfs_Write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Plain_Write)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Vfs_Read)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Plain_Read)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();

/*
 * Shrinks a picture the page picked into a JPEG under a size limit and gives the page an address
 * for it. getSmallPicture resolves the source and a per-user output path, then reads and
 * compresses on a background queue and writes to a hidden staging file beside the output. Back on
 * the main thread, it renames the staging file over the output and records which page host made
 * it, in a table that isMadeBy reads. Each user's name code has one output path, so every call
 * replaces the last copy.
 */
#include "KZCDVContentCompression.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZPickedFiles.h"
#include "KZWebOrigin.h"
#include "Logging.h"
#include "ReservedNames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QUuid>

#include <cmath>
#include <cstdio>

namespace {

const QString kFolder = QLatin1String(ReservedNames::kCompressedPictures);
const QString kFileSuffix = QStringLiteral("ContentCompression.jpeg");
constexpr int kMinimumSide = 8;
constexpr int kMaxPasses = 10000;

QByteArray jpeg(const QImage &image, double quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Maps quality from the 0–1 range to Qt's 0–100 scale, rounded and clamped. For example, 0.1
    // becomes 10 and 0.001 becomes 0.
    image.save(&buffer, "JPEG", std::clamp(int(std::lround(quality * 100)), 0, 100));
    return bytes;
}

// The app host that made each output file's content, by its path.
QHash<QString, QString> &makers()
{
    static QHash<QString, QString> hosts;
    return hosts;
}

// Draws the picture into a new one of that size at scale factor 1.
QImage scaledTo(const QImage &image, const QSize &size)
{
    // The white fill on an RGB32 image turns transparent areas white, since JPEG has no alpha.
    QImage scaled(size, QImage::Format_RGB32);
    scaled.fill(Qt::white);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    painter.end();
    return scaled;
}

} // namespace

KZCDVContentCompression::KZCDVContentCompression(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getSmallPicture"), [this](const PluginCommand &command) { getSmallPicture(command); });
}

std::optional<QString> KZCDVContentCompression::targetPath()
{
    const QString nameCode = GlobalData::shareInstance().nameCode;
    // A name code containing a separator or NUL could point outside the folder, so no path is
    // given for it.
    if (nameCode.contains(QLatin1Char('/')) || nameCode.contains(QLatin1Char('\\')) || nameCode.contains(QChar(0)))
        return std::nullopt;
    const QString folder = AppPaths::documents() + QLatin1Char('/') + kFolder;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return std::nullopt;
    return folder + QLatin1Char('/') + nameCode + kFileSuffix;
}

bool KZCDVContentCompression::isMadeBy(const QString &host, const QString &file)
{
    const auto found = makers().constFind(file);
    return !host.isEmpty() && found != makers().constEnd() && *found == host;
}

std::optional<QByteArray> KZCDVContentCompression::compressedJpeg(const QImage &image, qint64 limit)
{
    if (image.isNull())
        return std::nullopt;
    // The first try keeps full size at quality 10. Decoding it back makes a picture that cannot
    // round-trip through JPEG fail here.
    QByteArray data = jpeg(image, 0.1);
    const QImage first = QImage::fromData(data, "JPEG");
    if (first.isNull())
        return std::nullopt;
    if (data.size() <= limit)
        return data;
    double quality = 0.1;
    QImage previous = first;
    // Pass i divides the first image's size by i and cuts quality tenfold on even passes, scaling
    // the previous pass's image each time. For a 1000x800 start this gives 1000x800 at 0.1, then
    // 500x400 at 0.01, 333x266 at 0.01, 250x200 at 0.001, and so on.
    for (int i = 1; i <= kMaxPasses; ++i) {
        if (i % 2 == 0)
            quality *= 0.1;
        const QSize size(first.width() / i, first.height() / i);
        // Smaller than this says nothing any more: give up rather than go on.
        if (size.width() < kMinimumSide || size.height() < kMinimumSide)
            return std::nullopt;
        previous = scaledTo(previous, size);
        data = jpeg(previous, quality);
        if (data.size() <= limit)
            return data;
    }
    // This is reached only if all 10000 passes keep both sides at 8 or more, which needs a first
    // side of at least 80000.
    return data;
}

void KZCDVContentCompression::getSmallPicture(const PluginCommand &command)
{
    // KZPickedFiles decides whether the page may read the path. A refused path and a missing
    // output path both give ERROR.
    const std::optional<QString> source = KZPickedFiles::readablePath(commandDelegate(), command.textAt(0));
    const std::optional<QString> target = targetPath();
    if (!source || !target) {
        KZLOG_WARN("{}", "getSmallPicture: no file the page may read, or no place for the copy");
        send(PluginResult::error(), command);
        return;
    }
    const double kilobytes = command.argumentAt(1).toDouble();
    // The second argument is in kilobytes of 1000 bytes, floored and capped at 1e12, so 2.5 gives
    // 2000 bytes. Zero, a negative value or a non-number gives a limit of 0.
    const qint64 limit = kilobytes > 0 ? qint64(std::floor(std::min(kilobytes, 1e12))) * 1000 : 0;

    QPointer<KZCDVContentCompression> self(this);
    const QString host = KZPickedFiles::hostOf(commandDelegate());
    const QString path = *source;
    const QString output = *target;
    // Reading and compressing run off the main thread. The plugin is touched only through the
    // guard, after the work is back on the main thread.
    DispatchQueue::globalAsync([self, command, host, path, output, limit] {
        QImageReader reader(path);
        // Applies the file's orientation tag so the copy comes out upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        std::optional<QByteArray> data = compressedJpeg(image, limit);
        std::optional<QString> failure;
        // Written and synced here beside the output; it replaces the output
        // on the main thread, together with the record of who made it.
        const QString staged = QFileInfo(output).path() + QStringLiteral("/.") +
                               QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
        if (!data)
            failure = image.isNull() ? QStringLiteral("not a picture") : QStringLiteral("cannot shrink it enough");
        else if (!QDir().mkpath(QFileInfo(output).path()))
            failure = QStringLiteral("cannot make the folder");
        else
            failure = AtomicFile::write(staged, *data, 0644);
        DispatchQueue::mainAsync([self, command, host, output, staged, failure]() mutable {
            if (!self) {
                QFile::remove(staged);
                return;
            }
            // The staging file shares the output's folder, so the rename stays within one file
            // system. A nonzero result counts as failure and the old output stays.
            if (!failure && std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(output).constData()))
                failure = QStringLiteral("cannot put the copy in place");
            if (failure) {
                QFile::remove(staged);
                KZLOG_WARN("getSmallPicture failed: {}", *failure);
                self->send(PluginResult::error(), command);
                return;
            }
            // What any page was shown of the old content is gone with it.
            KZWebOrigin::hideFile(output);
            // The host is recorded only after a successful replace, so isMadeBy names a host only
            // for content that is really in place.
            makers().insert(output, host);
            // The page shows it, or sends it on, by an address of its own origin.
            self->send(PluginResult::ok(
                           QJsonObject{{QStringLiteral("result"), KZWebOrigin::showFile(host, output).toString()}}),
                       command);
        });
    });
}

/*
 * Keeps one process-wide set of replaceable sources and falls back to the machine's own whenever a
 * slot is empty. The fallbacks are a file dialog over the pictures folder for the album, the media
 * functions for the camera, and the pictures folder for saved photos. The album path delivers only
 * pictures that decode.
 */
#include "KZPictureSource.h"

#include "UserEnvironment.h"

#include "KZFileDialog.h"
#include "KZMediaFunctions.h"
#include "Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QThreadPool>

namespace KZPictureSource {

namespace {

struct Sources {
    Availability camera;
    Availability album;
    Picker albumPicker;
    Picker cameraPicker;
    QString albumFolder;
};

Sources &sources()
{
    // A function-local static, built on first use and shared by every setter and query.
    static Sources s;
    return s;
}

} // namespace

QImage readUpright(const QString &path)
{
    QImageReader reader(path);
    // Auto-transform applies the orientation stored in the file, so rotated camera pictures come
    // out upright.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        KZLOG_WARN("picture does not decode: {}", reader.errorString());
    return picture;
}

bool isCameraAvailable()
{
    // A replacement availability wins; otherwise a camera counts only when media functions exist
    // and report one.
    if (sources().camera)
        return sources().camera();
    const KZMediaFunctions *media = KZMedia::functions();
    return media && media->hasCamera();
}

bool isAlbumAvailable()
{
    return sources().album ? sources().album() : true;
}

void pickFromAlbum(QWidget *parent, Delivery delivery)
{
    if (sources().albumPicker) {
        sources().albumPicker(parent, std::move(delivery));
        return;
    }
    QFileDialog *dialog = KZFileDialog::make(parent, QStringLiteral("从相册选择"), UserEnvironment::pictures());
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    // The filter lists every format the image reader can decode, as patterns such as *.png joined
    // with spaces.
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    dialog->setNameFilter(QStringLiteral("图片 (%1)").arg(patterns.join(QLatin1Char(' '))));
    // The dialog is the connection's context, so the handler ends with the dialog. A path that
    // does not decode is dropped without a delivery.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [delivery](const QString &path) {
        const QImage picture = readUpright(path);
        if (!picture.isNull() && delivery)
            delivery(picture);
    });
    dialog->open();
}

void takePhoto(QWidget *parent, Delivery delivery)
{
    if (sources().cameraPicker) {
        sources().cameraPicker(parent, std::move(delivery));
        return;
    }
    if (const KZMediaFunctions *media = KZMedia::functions())
        media->capturePhoto(parent, std::move(delivery), [](const QString &text) { KZLOG_WARN("camera: {}", text); });
}

void savePhotoToAlbum(const QImage &photo)
{
    QString folder = sources().albumFolder;
    if (folder.isEmpty())
        folder = UserEnvironment::pictures();
    if (folder.isEmpty() || photo.isNull())
        return;
    // Milliseconds in the time stamp keep photos taken within the same second from sharing a file
    // name.
    const QString path = QDir(folder).filePath(
        QStringLiteral("IMG_%1.jpg").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"))));
    // Nobody waits for it.
    QThreadPool::globalInstance()->start([folder, path, photo] {
        // Runs on a pool thread with its own copies of the folder, path and image. mkpath creates
        // any missing folders before the JPEG is written at quality 95.
        QDir().mkpath(folder);
        if (!photo.save(path, "JPEG", 95))
            KZLOG_WARN("could not keep the photo in {}", folder);
    });
}

void setCameraAvailability(Availability availability)
{
    sources().camera = std::move(availability);
}

void setAlbumAvailability(Availability availability)
{
    sources().album = std::move(availability);
}

void setAlbumPicker(Picker picker)
{
    sources().albumPicker = std::move(picker);
}

void setCameraPicker(Picker picker)
{
    sources().cameraPicker = std::move(picker);
}

void setAlbumFolder(const QString &folder)
{
    sources().albumFolder = folder;
}

} // namespace KZPictureSource

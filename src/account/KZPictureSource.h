#pragma once

#include <QImage>

#include <functional>

class QWidget;

// Where an avatar comes from: the album (a file dialog read through
// QImageReader, turned upright) and the camera (Qt Multimedia, where the
// machine has one). Each source can be replaced, so that tests and machines
// without a camera choose what a pick delivers. Main thread.
namespace KZPictureSource {

// Called once with the picked picture; a cancelled pick calls nothing.
using Delivery = std::function<void(const QImage &picture)>;
using Picker = std::function<void(QWidget *parent, Delivery delivery)>;
using Availability = std::function<bool()>;

bool isCameraAvailable();
bool isAlbumAvailable();
void pickFromAlbum(QWidget *parent, Delivery delivery);
void takePhoto(QWidget *parent, Delivery delivery);
// A camera photo is also kept among the user's pictures, in the background.
void savePhotoToAlbum(const QImage &photo);

// Empty functions restore the machine's own.
void setCameraAvailability(Availability availability);
void setAlbumAvailability(Availability availability);
void setAlbumPicker(Picker picker);
void setCameraPicker(Picker picker);
// Where camera photos are kept; empty: the machine's pictures folder.
void setAlbumFolder(const QString &folder);

// The picture of a file, upright; null when it does not decode.
QImage readUpright(const QString &path);

} // namespace KZPictureSource

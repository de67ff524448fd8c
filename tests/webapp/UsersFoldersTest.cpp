// The user's own folders, while HOME names the engine's folder in the app's
// home for the whole run: a web app's file chooser opens in the user's home,
// the album picker in the user's pictures, and a photo kept to the album
// lands there, each as the environment the app was started with names them
// (the test kit's user home: a fresh folder of the run's).

#include "KZNativeDialogs.h"
#include "KZPictureSource.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

namespace {

QFileDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

struct ChooserCase {
    const char *name;
    std::function<void()> open;
    std::function<QString()> folder;
};

void PrintTo(const ChooserCase &row, std::ostream *out)
{
    *out << row.name;
}

class UsersFolders : public ::testing::TestWithParam<ChooserCase> {};

TEST_P(UsersFolders, TheChooserOpensThere)
{
    ASSERT_NE(QDir::homePath(), UserEnvironment::home());
    const QString folder = GetParam().folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    GetParam().open();
    QPointer<QFileDialog> dialog;
    ASSERT_TRUE(TestKit::waitUntil([&] { return (dialog = shownDialog()) != nullptr; }));
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder).absolutePath());
    dialog->reject();
    EXPECT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Choosers, UsersFolders,
    ::testing::Values(
        ChooserCase{
            .name = "webAppFile",
            .open = [] { KZNativeDialogs::chooseFile(nullptr, QStringLiteral("选择文件"), [](const auto &) {}); },
            .folder = [] { return UserEnvironment::home(); }},
        ChooserCase{.name = "album",
                    .open = [] { KZPictureSource::pickFromAlbum(nullptr, [](const QImage &) {}); },
                    .folder = [] { return UserEnvironment::pictures(); }}),
    TestKit::RowName());

TEST(UsersPictures, APhotoKeptToTheAlbumLandsThere)
{
    const QString pictures = UserEnvironment::pictures();
    const QString moved = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_NE(moved, pictures);
    ASSERT_TRUE(pictures.startsWith(UserEnvironment::home() + QLatin1Char('/')));
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    KZPictureSource::savePhotoToAlbum(photo);
    auto kept = [](const QString &folder) {
        return QDir(folder).entryList({QStringLiteral("IMG_*.jpg")}, QDir::Files);
    };
    // Written whole (on a thread of its own) when it reads as a picture.
    EXPECT_TRUE(TestKit::waitUntil(
        [&] {
            return !kept(pictures).isEmpty() && !QImage(pictures + QLatin1Char('/') + kept(pictures).first()).isNull();
        },
        std::chrono::seconds(15)));
    EXPECT_TRUE(kept(moved).isEmpty());
}

} // namespace

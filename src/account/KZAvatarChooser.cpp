/*
 * Runs the avatar chain for one page. showSheet offers two sources, sheetAnswer checks the chosen
 * one and asks KZPictureSource for a picture, didFinishPicking pre-scales it and pushes a cropper
 * with this object as delegate, and either cropper answer ends in dismiss. Only a confirmed crop
 * reaches the page's callback, already compressed.
 */
#include "KZAvatarChooser.h"

#include "ActionSheet.h"
#include "AlertView.h"
#include "KZBaseViewController.h"
#include "KZPictureSource.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"

namespace {

const QString kOk = QStringLiteral("确定");

void alert(const char *message)
{
    (new AlertView(QString(), QString::fromUtf8(message), kOk))->show();
}

} // namespace

// The page is the QObject parent, so the chooser is destroyed with its page.
KZAvatarChooser::KZAvatarChooser(KZBaseViewController *page, Cropped cropped)
    : QObject(page), m_page(page), m_cropped(std::move(cropped))
{}

void KZAvatarChooser::showSheet()
{
    auto *sheet = new ActionSheet(QString(), QStringLiteral("取消"), QString(),
                                  {QStringLiteral("拍照"), QStringLiteral("从相册选择")});
    sheet->setObjectName(QStringLiteral("avatarSourceSheet"));
    connect(sheet, &ActionSheet::clickedButtonAtIndex, this, &KZAvatarChooser::sheetAnswer);
    sheet->show();
}

void KZAvatarChooser::sheetAnswer(int buttonIndex)
{
    // The picture arrives later through a callback; the guarded pointer turns a callback that
    // outlives the chooser into a no-op.
    QPointer<KZAvatarChooser> self(this);
    using KZAvatarPipeline::Source;
    if (buttonIndex == 0) {
        if (!KZPictureSource::isCameraAvailable()) {
            alert(kCameraUnavailable);
            return;
        }
        KZLOG_INFO("{}", "相机可用");
        KZPictureSource::takePhoto(m_page, [self](const QImage &picture) {
            if (self)
                self->didFinishPicking(picture, Source::Camera);
        });
    } else if (buttonIndex == 1) {
        if (!KZPictureSource::isAlbumAvailable()) {
            alert(kAlbumUnavailable);
            return;
        }
        KZPictureSource::pickFromAlbum(m_page, [self](const QImage &picture) {
            if (self)
                self->didFinishPicking(picture, Source::Album);
        });
    }
}

void KZAvatarChooser::didFinishPicking(const QImage &picture, KZAvatarPipeline::Source source)
{
    if (!m_page || picture.isNull())
        return;
    // Camera shots are saved to the album before scaling; album picks are not saved again.
    if (source == KZAvatarPipeline::Source::Camera)
        KZPictureSource::savePhotoToAlbum(picture);
    const QImage scaled = KZAvatarPipeline::imageByScalingToMaxSize(picture);
    if (scaled.isNull())
        return; // nothing to crop
    const QRectF frame =
        KZAvatarPipeline::cropFrame(source, QSizeF(qreal(MainWindow::kWidth), qreal(MainWindow::kHeight)));
    // The frame places the square crop area for the source's screen layout; m_cropper is a guarded
    // pointer, so it reads null once the cropper is gone.
    auto *cropper = new KZCropperImageViewController(scaled, frame, kLimitRatio);
    cropper->setDelegate(this);
    cropper->setHidesBottomBarWhenPushed(true);
    cropper->setIsCamera(source == KZAvatarPipeline::Source::Camera);
    m_cropper = cropper;
    if (NavigationController *stack = m_page->navigationController())
        stack->pushViewController(cropper, true);
    else
        cropper->deleteLater();
}

void KZAvatarChooser::imageCropper(KZCropperImageViewController *, const QImage &edited)
{
    const KZAvatarPipeline::Compressed avatar = KZAvatarPipeline::compress(edited);
    // An empty callback is skipped, but the stack is still unwound.
    if (m_cropped)
        m_cropped(avatar);
    dismiss();
}

void KZAvatarChooser::imageCropperDidCancel(KZCropperImageViewController *)
{
    dismiss();
}

void KZAvatarChooser::dismiss()
{
    NavigationController *stack = m_page ? m_page->navigationController() : nullptr;
    if (!stack)
        return;
    QList<ViewController *> pages = stack->viewControllers();
    // Example: a stack [root, page, cropper] gives at = 1 and is cut to [root, page]; when the
    // page is absent or already on top nothing changes.
    const qsizetype at = pages.indexOf(m_page.data());
    if (at < 0 || at == pages.size() - 1)
        return;
    pages.resize(at + 1);
    stack->setViewControllers(pages, true);
}

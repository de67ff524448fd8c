#pragma once

#include "KZAvatarPipeline.h"
#include "KZCropperImageViewController.h"

#include <QObject>
#include <QPointer>

#include <functional>

class KZBaseViewController;

// The avatar chain that the personal page and the avatar step share: the
// source sheet and its answer, the picked picture pre-scaled, the cropper
// pushed over the page, and the confirmed crop compressed and handed to the
// page. Either answer of the cropper takes it (and anything pushed above the
// page) away again. Owned by its page; main thread.
class KZAvatarChooser : public QObject, public TamselImageCropperDelegate {
    Q_OBJECT
public:
    static constexpr int kLimitRatio = 3;
    static constexpr const char *kCameraUnavailable = "您的设备不支持拍照，请从您的相册中选取图片。";
    static constexpr const char *kAlbumUnavailable = "对不起，您的相册没有照片，您暂时无法使用此功能";

    using Cropped = std::function<void(const KZAvatarPipeline::Compressed &avatar)>;

    KZAvatarChooser(KZBaseViewController *page, Cropped cropped);

    // The sheet "拍照" / "从相册选择" / "取消".
    void showSheet();
    // 0 camera, 1 album, anything else nothing.
    void sheetAnswer(int buttonIndex);
    // A picture arrived from a source: upright, pre-scaled, then cropped.
    void didFinishPicking(const QImage &picture, KZAvatarPipeline::Source source);

    KZCropperImageViewController *cropper() const { return m_cropper; }

    void imageCropper(KZCropperImageViewController *cropper, const QImage &edited) override;
    void imageCropperDidCancel(KZCropperImageViewController *cropper) override;

private:
    void dismiss();

    QPointer<KZBaseViewController> m_page;
    Cropped m_cropped;
    QPointer<KZCropperImageViewController> m_cropper;
};

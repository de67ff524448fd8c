#pragma once

#include "KZBaseViewController.h"
#include "KZLoginViewController.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>

class KZAvatarChooser;

// "注册": the avatar step of a registration. The avatar button offers the
// camera or the album; a confirmed crop is shown on the button and kept until
// "下一步" uploads it; "跳过" (or the back item, after a question) returns to
// the login page in the stack. Main thread.
class KZUploadHeadViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kLeaveQuestion = "你确定不设置头像就退出吗？";

    explicit KZUploadHeadViewController(QWidget *parent = nullptr);
    ~KZUploadHeadViewController() override;

    // The avatar button's side and frame on a screen of the width.
    static QRectF headIconFrame(qreal screenWidth);

    KZImageButton *headIconView() const { return m_headIconView; }
    KZImageButton *submitBtn() const { return m_submitBtn; }
    QByteArray data() const { return m_data; }
    QImage shownAvatar() const { return m_shownAvatar; }
    KZAvatarChooser *avatarChooser() const { return m_chooser; }

    void slectImgForhead();
    // A confirmed crop: shown on the button and kept for the upload.
    void setAvatar(const QByteArray &jpeg, const QImage &picture);
    void submitBtnClip();
    void back();
    void rightbarBtnClick();

protected:
    void viewDidLoad() override;

private:
    void configUI();
    void setUIColorForTheme(const QString &theme);
    // Back to the first login page from the root; nothing without one.
    void popToLoginPage();

    QPointer<KZImageButton> m_headIconView;
    QPointer<KZImageButton> m_submitBtn;
    QByteArray m_data;
    QImage m_shownAvatar;
    KZAvatarChooser *m_chooser = nullptr;
    bool m_uploading = false;
};

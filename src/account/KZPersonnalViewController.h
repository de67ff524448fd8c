#pragma once

#include "KZBaseViewController.h"

#include <QImage>
#include <QLabel>
#include <QPointer>

class KZAvatarChooser;
class QScrollArea;

// "个人信息": the logged-in user's avatar, account and mobile number. A tap
// on the avatar row offers a new avatar from the camera or the album; the
// cropped picture is uploaded and, once the platform accepts it, shown,
// stored for the login kind and announced with "HeadChangeSuccess". Each
// push makes a new page; main thread.
class KZPersonnalViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kEmptyAvatar = "你上传的头像不能为空";
    static constexpr const char *kUploadFailed = "上传头像失败";
    static constexpr const char *kToBind = "去绑定";

    explicit KZPersonnalViewController(QWidget *parent = nullptr);
    ~KZPersonnalViewController() override;

    // The texts of the three rows as they are shown.
    QString accountText() const;
    QString mobileText() const;
    QLabel *headImgView() const { return m_headImgView; }
    // The picture the avatar row shows now.
    QImage shownAvatar() const { return m_shownAvatar; }
    KZAvatarChooser *avatarChooser() const { return m_chooser; }
    bool isUploading() const { return m_uploading; }

    // The avatar source sheet (the avatar row's tap while logged in).
    void showAvatarSheet();
    void uploadHeadImageRequest(const QByteArray &jpeg, const QImage &picture);
    void backBarBtnClip();

protected:
    void viewDidLoad() override;

private:
    void initNewUI();
    void setUIColorForTheme(const QString &theme);
    void showAvatar(const QImage &picture);

    QPointer<QScrollArea> m_otherTableView;
    QPointer<QLabel> m_headImgView;
    QPointer<QLabel> m_accountValue;
    QPointer<QLabel> m_mobileValue;
    QImage m_shownAvatar;
    KZAvatarChooser *m_chooser = nullptr;
    bool m_uploading = false;
};

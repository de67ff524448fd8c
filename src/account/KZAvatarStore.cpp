/*
 * Reads and writes the login's avatar in the user defaults, choosing the key from the stored login
 * type, and draws avatar data as a rounded pixmap with the bundle picture as fallback. Each call
 * reads the defaults afresh; nothing is cached.
 */
#include "KZAvatarStore.h"

#include "GlobalData.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "UserDefaults.h"

#include <QPainter>
#include <QPainterPath>

namespace KZAvatarStore {

QString loginType()
{
    return UserDefaults::standardUserDefaults().stringForKey(QLatin1String(kThirdLoginType));
}

bool isPhoneLogin()
{
    return loginType() == QLatin1String(kPhoneLogin);
}

QString avatarKey()
{
    // Any login type other than "PhoneLogin", including none stored, uses the third-party key.
    return QLatin1String(isPhoneLogin() ? kLastHeadIcon : kLoginHeadIcon);
}

QByteArray storedAvatar()
{
    if (!GlobalData::shareInstance().isLogin)
        return {};
    return UserDefaults::standardUserDefaults().objectForKey(avatarKey()).toByteArray();
}

void storeAvatar(const QByteArray &jpeg)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(jpeg, avatarKey());
    defaults.synchronize();
}

QString decipheredDefault(const QString &key)
{
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(key);
    // A missing key and a failed decryption both end as an empty string.
    return KZThreeDESCrypt::decrypt(stored).value_or(QString());
}

QPixmap roundedPixmap(const QImage &picture, QSize size, qreal radius)
{
    const qreal ratio = 2;
    // The canvas has twice the pixels of size, with device pixel ratio 2, so painting still uses
    // size's logical coordinates.
    QPixmap canvas(size * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(), QSizeF(size)), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(QPointF(), QSizeF(size)), picture);
    painter.end();
    return canvas;
}

QPixmap avatarPixmap(const QByteArray &data, QSize size, qreal radius)
{
    QImage picture;
    if (!data.isEmpty())
        picture.loadFromData(data);
    if (picture.isNull())
        picture = KitImage::imageNamed(QStringLiteral("myHeaderImg")).toImage();
    return roundedPixmap(picture, size, radius);
}

} // namespace KZAvatarStore

#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>

// The logged-in user's avatar and name as the login pages left them in the
// user defaults: a phone-number login keeps its avatar under "kLastHeadIcon"
// and its id (enciphered) under "keyLastUserId"; a WeChat, QQ or Sina Weibo
// login keeps them under "loginheadIcon" and "loginouserName". Main thread.
namespace KZAvatarStore {

constexpr const char *kThirdLoginType = "ThirdLoginType";
constexpr const char *kPhoneLogin = "PhoneLogin";
constexpr const char *kLastHeadIcon = "kLastHeadIcon";
constexpr const char *kLoginHeadIcon = "loginheadIcon";
constexpr const char *kLastUserId = "keyLastUserId";
constexpr const char *kLoginUserName = "loginouserName";

QString loginType();
bool isPhoneLogin();
// The key the avatar of the last login kind lives under.
QString avatarKey();
// The stored avatar data while a user is logged in; empty otherwise.
QByteArray storedAvatar();
// The avatar data stored under avatarKey(), the defaults synchronised.
void storeAvatar(const QByteArray &jpeg);
// A deciphered default; empty when missing or undecipherable.
QString decipheredDefault(const QString &key);

// The picture of the data drawn into `size` with rounded corners; the bundle's
// "myHeaderImg" when the data is empty or does not decode.
QPixmap avatarPixmap(const QByteArray &data, QSize size, qreal radius);
QPixmap roundedPixmap(const QImage &picture, QSize size, qreal radius);

} // namespace KZAvatarStore

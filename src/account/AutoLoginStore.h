#pragma once

#include <QString>

// The password of the last phone-number login, which the automatic login at
// start sends again. It lives in the keychain, enciphered as the defaults
// once held it; an older defaults file that still holds it ("keyLastPasswd")
// has it moved into the keychain at the first read. Never logged. Main thread.
class AutoLoginStore {
public:
    // The keychain item, and the defaults key of older versions.
    static constexpr const char *kItem = "keyLastPasswd";
    // The defaults flag that lets the next start log in by itself.
    static constexpr const char *kFlagKey = "keyIsAutoLogin";

    // The stored password in the clear; empty when none is stored or it
    // cannot be deciphered.
    static QString lastPassword();
    // Replaces the stored password.
    static void setLastPassword(const QString &password);
    // Forgets the stored password (log-off).
    static void removeLastPassword();

    // The open id of the last WeChat, QQ or Sina Weibo login, which the
    // automatic login sends again. Kept in the keychain as well (item
    // "thirdopenid"); a value older versions left in the defaults moves there
    // at the first read. Empty when none is stored.
    static constexpr const char *kOpenIdItem = "thirdopenid";
    static QString providerOpenId();
    static void setProviderOpenId(const QString &openId);
};

#pragma once

// The page that sends the link the share sheet offers: the sheet checks that
// the service's app is there and asks; the delegate builds and sends.
class ShareViewProtocalDelegate {
public:
    virtual ~ShareViewProtocalDelegate() = default;
    // WeChat scene of the next send: 0 chat, 1 moments.
    virtual void changeScene(int scene) = 0;
    virtual void sendLinkContent() = 0;
    virtual void yxChangeScene(int scene) = 0;
    virtual void yxSendLinkContent() = 0;
};

// Notifications between the share sheet and the page.
namespace KZShareNotifications {
// The sheet's panel has closed (any way).
constexpr const char *kCloseButtonClicked = "closeButtonClicked";
// The sheet's SMS and mail buttons.
constexpr const char *kMessageCompose = "MessageComposeViewController";
constexpr const char *kMailCompose = "mailComposeViewController";
// A Sina Weibo authorisation made for sharing; unlike "sinaweiDidLogin" it
// is no platform login.
constexpr const char *kSinaWeiboShareAuth = "sinaweiDidAuthForShare";
constexpr const char *kSinaWeiboDidLogin = "sinaweiDidLogin";
// Object: the Tencent Weibo client.
constexpr const char *kTencentDidAuthFinish = "tencentDidAuthFinish";
// The QR pages' "返回": every open QR page closes.
constexpr const char *kBackButtonClicked = "backButtonClicked";
} // namespace KZShareNotifications

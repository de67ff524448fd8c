#pragma once

// Names of the notifications posted by the account pages, the login providers
// and the share sheet. Their texts are fixed: other code, web apps and stored
// data may match on them.
namespace AccountNotifications {
// A provider login ended in a platform login.
inline constexpr char kWeixinDidLogin[] = "weixinDidLogin";
inline constexpr char kQQDidLogin[] = "qqDidLogin";
inline constexpr char kSinaWeiboDidLogin[] = "sinaweiDidLogin";
// WeChat's authorisation came back; user info "thirdopenid".
inline constexpr char kWeixinDidAuth[] = "weixinDidAuth";
inline constexpr char kHeadChangeSuccess[] = "HeadChangeSuccess";

// Between the share sheet and the page that shares.
// The sheet's panel has closed (any way).
inline constexpr char kCloseButtonClicked[] = "closeButtonClicked";
// The sheet's SMS and mail buttons.
inline constexpr char kMessageCompose[] = "MessageComposeViewController";
inline constexpr char kMailCompose[] = "mailComposeViewController";
// A Sina Weibo authorisation made for sharing; unlike kSinaWeiboDidLogin it
// is no platform login.
inline constexpr char kSinaWeiboShareAuth[] = "sinaweiDidAuthForShare";
// Object: the Tencent Weibo client.
inline constexpr char kTencentDidAuthFinish[] = "tencentDidAuthFinish";
// The QR pages' "返回": every open QR page closes.
inline constexpr char kBackButtonClicked[] = "backButtonClicked";
} // namespace AccountNotifications

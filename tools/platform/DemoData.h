#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QImage;

namespace testplatform {

class TestPlatform;
struct RecordedRequest;

// The answers the platform gives out of the box, one function per area, so
// that a new area only adds a function here and a call in loadAll().
namespace DemoData {
void loadAll(TestPlatform &platform);
// The image as PNG bytes, for the pictures the demo answers carry.
QByteArray pngBytes(const QImage &image);

// "node/getPro.do" (two provinces with two cities each) and
// "node/getCompany.do" (the head-office node and the province's node).
void loadNodeDirectory(TestPlatform &platform);
// "app/getServiceCodes.do".
void loadServiceCodes(TestPlatform &platform);
// The demo account's name code (its phone number).
inline constexpr const char *kDemoNameCode = "13800000000";
// ---- accounts and customer numbers ----
// The demo account (phone "13800000000", password "demo1234", captcha
// "1234", SMS code "123456"), log-out, SMS codes, the device check (a device
// is locked, and unlocked, by a request to kDeviceLockPath with the query
// "deviceId=<id>&locked=1" or "locked=0"), two bound customer numbers
// in two categories that bind, unbind and set-default change, behaviour
// events, push token, unread count and avatar upload; the automatic
// provider login of the WeChat demo ("demo-wechat-openid" or its token) into
// the same account; the demo account's picture
// ("<download root>/category/download.do?nameCode=...&type=9").
void loadAccounts(TestPlatform &platform);
inline constexpr const char *kDeviceLockPath = "/demo/device/lock";
// ---- web apps' own services ----
// The nodes' ajax address ("/"): requests signed with the web app's codes
// (HASH checked, 403 otherwise); server code "BILLQUERY" answers the bills of
// the parameter "consNo", "ECHO" the pairs received in order (query and form
// body), "UPLOAD" the form-data part "ipk" it received (file name, size,
// lower-case MD5) with the query pairs, "BROKEN" HTTP 500, any other a
// service error {"code": "4004"}.
void loadAjax(TestPlatform &platform);
// ---- app catalogue, uploads ----
// The app catalogue (four web apps, one native app, their PNG icons),
// desktop read and save (before any save: the bill and notice apps for a
// guest, five apps for the demo account), advertisement, version, uploads,
// feedback and the chunk store of resumable uploads. The version check
// answers the app's own version until a request to kAppVersionPath with
// the query "version=<v>&page=<address>" offers a newer one ("version="
// takes it back).
void loadCatalogue(TestPlatform &platform);
inline constexpr const char *kAppVersionPath = "/demo/app/version";
// The content of the form-data part of that name, or none; its head lines too.
std::optional<QByteArray> formPart(const RecordedRequest &request, const QByteArray &name,
                                   QByteArray *partHead = nullptr);
// The bytes held so far for a resumable upload's hash code.
QByteArray uploadedBytes(const TestPlatform &platform, const QString &hashCode);
// ---- packages ----
// Zip packages of the demo web apps "demo.webapp.bill", "demo.webapp.notice",
// "demo.webapp.service" and "demo.webapp.device" at packagePath(appId), each a
// top folder named by the app id with config.xml, index.html and icon.png; the
// device app (which runs on the container's plug-ins) adds detail.html and
// files.html (upload with progress, local file picker, offline install).
// With a pace, each package is sent slowly over that many milliseconds.
void loadPackages(TestPlatform &platform, int paceMilliseconds = 0);
QStringList packageAppIds();
// The web home page of the nodes that have one ("useWebview" 1: the node of
// 宁波): "app/getOutterDefaultApp.do" describes it, named "webview", and its
// package lies at packagePath(kHomePageAppId) beside the others.
inline constexpr const char *kHomePageAppId = "demo.webapp.home";
inline constexpr const char *kWebviewProCode = "3302";
void loadHomePage(TestPlatform &platform);
// "/zurodirform-web/download/<appId>.zip".
QString packagePath(const QString &appId);
// The package's bytes, the same in every run; empty for an unknown id.
QByteArray packageBytes(const QString &appId);
// MD5 of the package as 32 lower-case hexadecimal digits; empty when unknown.
QString packageMD5(const QString &appId);
// The version the catalogue lists for the app, which its package's config.xml
// carries too (so an installed app is current); empty when unknown.
QString catalogueVersion(const QString &appId);
// The name and description the catalogue gives the app, which its package's
// config.xml and pages carry too; empty when unknown.
QString catalogueName(const QString &appId);
QString catalogueSummary(const QString &appId);
// ---- WeChat OAuth ----
// "/sns/oauth2/access_token" (code "demo-wechat-code" with the configured app id and secret gives the token
// "demo-wechat-token" and open id "demo-wechat-openid"), "/sns/userinfo" and "/sns/demo/headimg.png".
void loadWeChat(TestPlatform &platform);
// ---- Sina Weibo API ----
// "/2/users/show.json" (token "demo-weibo-token"; uid "demo-weibo-uid", a
// user whose platform account has a phone number, or "demo-weibo-nophone")
// and "/2/statuses/update.json" (POST with the token and a "status").
void loadWeibo(TestPlatform &platform);
// ---- guide, banner pages ----
// The banner sites: a page with a link to a second one on the mobile site,
// the customer-service site (its page below kBannerServiceSite) and the
// usage page.
inline constexpr const char *kBannerMobileSite = "/demo/banner/mobile/index.html";
inline constexpr const char *kBannerServiceSite = "/demo/banner/service";
inline constexpr const char *kBannerUsageSite = "/demo/banner/usage/index.html";
void loadBannerPages(TestPlatform &platform);
// ---- news ----
// The news site's home page (titled "首页") at kNewsHome with two articles.
inline constexpr const char *kNewsHome = "/html/newvideo/index.html";
void loadNewsPages(TestPlatform &platform);
// ---- help and agreement ----
// The help page (titled "帮助中心") and the user agreement (titled "用户协议").
inline constexpr const char *kHelpPage = "/html/qchhelp.html";
inline constexpr const char *kLicensePage = "/html/license.html";
void loadSupportPages(TestPlatform &platform);
} // namespace DemoData

} // namespace testplatform

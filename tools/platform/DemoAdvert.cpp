// The banner sites' pages and the news site. The start-up advertisement
// itself is answered with the catalogue; its images are drawn into the bundle.

#include "DemoData.h"

#include "TestPlatform.h"

#include <QJsonArray>

namespace testplatform::DemoData {

namespace {

// Builds a complete HTML page in which the title fills both the title element and the heading,
// because the template uses %1 twice; the two-argument arg() substitutes in a single pass, so a
// body that itself contains "%1" is not substituted again.
QByteArray page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>body{font-family:sans-serif;margin:0;padding:24px 16px;"
                          "color:#333;background:#fff}h1{font-size:22px;color:#1e7ce8}a{color:#1e7ce8}"
                          "p{font-size:15px;line-height:1.6}</style></head><body><h1>%1</h1>%2</body></html>\n")
        .arg(title, body)
        .toUtf8();
}

Answer html(const QByteArray &body)
{
    // Answers with status 200 and a content type whose UTF-8 charset matches the meta tag that
    // page() writes.
    return Answer::raw(200, body, "text/html; charset=utf-8");
}

} // namespace

// Registers fixed answers at the banner sites' addresses so that each banner's link opens a real
// page.
void loadBannerPages(TestPlatform &platform)
{
    const QString mobile = QLatin1String(kBannerMobileSite);
    const QString mobileMore = mobile.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/more.html");
    platform.setAnswer(mobile, html(page(QStringLiteral("掌上营业厅"),
                                         QStringLiteral("<p>电费查询、缴费、业务办理，一站完成。</p>"
                                                        "<p><a id=\"more\" href=\"more.html\">查看更多服务</a></p>"))));
    platform.setAnswer(mobileMore,
                       html(page(QStringLiteral("更多服务"), QStringLiteral("<p>用电报修、电子账单、停电通知。</p>"))));
    // The service site gets its page at a fixed path below its base address, not at the base
    // address itself.
    platform.setAnswer(
        QLatin1String(kBannerServiceSite) + QStringLiteral("/person/as/index.shtml"),
        html(page(QStringLiteral("客户服务"), QStringLiteral("<p>服务热线 90710，全天候为您服务。</p>"))));
    platform.setAnswer(QLatin1String(kBannerUsageSite),
                       html(page(QStringLiteral("用电查询"), QStringLiteral("<p>本月用电 182 千瓦时，"
                                                                            "较上月下降 6%。</p>"))));
}

// Registers a news home page and the pages its links lead to; the untitled page is written out by
// hand because page() always emits a title.
void loadNewsPages(TestPlatform &platform)
{
    const QString home = QLatin1String(kNewsHome);
    // All article links on the home page are relative, so their answers must sit in the same
    // folder as the home page.
    const QString folder = home.section(QLatin1Char('/'), 0, -2);
    platform.setAnswer(
        home, html(page(QStringLiteral("首页"),
                        QStringLiteral("<p style=\"color:#888\">电力资讯 · 今日推荐</p>"
                                       "<p><a id=\"article1\" href=\"article1.html\">迎峰度夏 电网负荷创新高</a></p>"
                                       "<p><a id=\"article2\" href=\"article2.html\">居民阶梯电价问答</a></p>"
                                       "<p><a id=\"untitled\" href=\"untitled.html\">用电小贴士</a></p>"))));
    // The article's "index.html" back link resolves to this same folder plus "/index.html".
    platform.setAnswer(folder + QStringLiteral("/article1.html"),
                       html(page(QStringLiteral("迎峰度夏 电网负荷创新高"),
                                 QStringLiteral("<p>入夏以来，全网用电负荷持续攀升，供电公司全力保障电力供应。</p>"
                                                "<p><a id=\"home\" href=\"index.html\">返回首页</a></p>"))));
    platform.setAnswer(
        folder + QStringLiteral("/article2.html"),
        html(page(QStringLiteral("居民阶梯电价问答"), QStringLiteral("<p>阶梯电价按年度累计用电量分档计费。</p>"))));
    // A page without a title.
    platform.setAnswer(folder + QStringLiteral("/untitled.html"),
                       html("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
                            "<body><p>随手关灯，节约用电。</p></body></html>\n"));
}

// Registers the help and license pages at their fixed addresses, using the same page template.
void loadSupportPages(TestPlatform &platform)
{
    platform.setAnswer(
        QLatin1String(kHelpPage),
        html(page(QStringLiteral("帮助中心"),
                  QStringLiteral("<p><b>如何绑定户号？</b><br>在“我的”中进入应用账号管理，添加您的电力户号。</p>"
                                 "<p><b>如何缴纳电费？</b><br>打开掌上营业厅，选择户号后按提示支付。</p>"
                                 "<p><b>忘记密码怎么办？</b><br>在登录页点击“忘记密码”，用手机验证码重设。</p>"
                                 "<p>更多问题请拨打服务热线 90710。</p>"))));
    platform.setAnswer(QLatin1String(kLicensePage),
                       html(page(QStringLiteral("用户协议"),
                                 QStringLiteral("<p>欢迎使用本应用。注册或使用即表示您同意本协议。</p>"
                                                "<p>一、您应妥善保管账号和密码，对账号下的行为负责。</p>"
                                                "<p>二、我们依法保护您的个人信息，不会向无关第三方提供。</p>"
                                                "<p>三、本协议的解释权归供电公司所有。</p>"))));
}

} // namespace testplatform::DemoData

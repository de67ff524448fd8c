// The demo node entries below the provinces (what the guide's picker offers)
// and the banner sites' pages. The start-up advertisement itself is answered
// with the catalogue; its images are drawn into the bundle.

#include "DemoData.h"

#include "TestPlatform.h"

#include <QJsonArray>

namespace testplatform::DemoData {

namespace {

struct Entry {
    const char *id;
    const char *areaId;
    const char *parentPro;
    const char *proCode;
    const char *proName;
};

// The provinces as loadNodeDirectory lists them, each with its node entries.
const Entry kEntries[] = {
    {"1", "320000", "0", "32", "江苏"},     {"2", "330000", "0", "33", "浙江"},
    {"11", "320100", "32", "3201", "南京"}, {"12", "320500", "32", "3205", "苏州"},
    {"21", "330100", "33", "3301", "杭州"}, {"22", "330200", "33", "3302", "宁波"},
};

struct ProvinceNode {
    const char *proCode;
    const char *id;
    const char *comCode;
    const char *comName;
};

const ProvinceNode kNodes[] = {
    {"32", "101", "320101", "江苏节点"},
    {"33", "201", "330101", "浙江节点"},
};

QJsonObject nodeEntry(const TestPlatform &platform, const QString &id, const QString &comCode, const QString &comName,
                      const QString &proCode)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("comCode"), comCode},
        {QStringLiteral("comName"), comName},
        {QStringLiteral("proCode"), proCode},
        {QStringLiteral("zurodirUrlHttps"), platform.host()},
        {QStringLiteral("pushserverUrl"), QStringLiteral("127.0.0.1:5222")},
        {QStringLiteral("portalType"), 0},
        {QStringLiteral("portalAddress"), QStringLiteral("https://%1/zurodirform-web/").arg(platform.host())},
        {QStringLiteral("useWebview"), 0},
    };
}

// The province of a code: the code's own when it names a province.
QString provinceOf(const QString &code)
{
    for (const Entry &e : kEntries) {
        if (code == QLatin1String(e.proCode))
            return QLatin1String(e.parentPro) == QLatin1String("0") ? code : QString::fromUtf8(e.parentPro);
    }
    return {};
}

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
    return Answer::raw(200, body, "text/html; charset=utf-8");
}

} // namespace

void loadProvinceEntries(TestPlatform &platform)
{
    QJsonArray entries;
    for (const Entry &e : kEntries) {
        entries.append(QJsonObject{
            {QStringLiteral("id"), QString::fromUtf8(e.id)},
            {QStringLiteral("areaId"), QString::fromUtf8(e.areaId)},
            {QStringLiteral("parentPro"), QString::fromUtf8(e.parentPro)},
            {QStringLiteral("proCode"), QString::fromUtf8(e.proCode)},
            {QStringLiteral("proName"), QString::fromUtf8(e.proName)},
            {QStringLiteral("roleCode"), QStringLiteral("0")},
        });
    }
    const QString root = QLatin1String(kNodeRoot);
    platform.setAnswer(root + QStringLiteral("node/getPro.do"), Answer::envelope(entries));

    // A node entry gets the nodes of its province.
    const TestPlatform *self = &platform;
    platform.setHandler(root + QStringLiteral("node/getCompany.do"), [self](const RecordedRequest &request) {
        const QString proCode = request.jsonBody().value(QStringLiteral("proCode")).toString();
        const QString province = provinceOf(proCode);
        for (const ProvinceNode &n : kNodes) {
            if (province != QLatin1String(n.proCode))
                continue;
            return Answer::envelope(QJsonArray{
                nodeEntry(*self, QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("总部节点"),
                          QStringLiteral("00")),
                nodeEntry(*self, QString::fromUtf8(n.id), QString::fromUtf8(n.comCode), QString::fromUtf8(n.comName),
                          proCode),
            });
        }
        return Answer::failure(QStringLiteral("100001"), QStringLiteral("未找到该网省的节点"));
    });
}

void loadBannerPages(TestPlatform &platform)
{
    const QString mobile = QLatin1String(kBannerMobileSite);
    const QString mobileMore = mobile.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/more.html");
    platform.setAnswer(mobile, html(page(QStringLiteral("掌上营业厅"),
                                         QStringLiteral("<p>电费查询、缴费、业务办理，一站完成。</p>"
                                                        "<p><a id=\"more\" href=\"more.html\">查看更多服务</a></p>"))));
    platform.setAnswer(mobileMore,
                       html(page(QStringLiteral("更多服务"), QStringLiteral("<p>用电报修、电子账单、停电通知。</p>"))));
    platform.setAnswer(
        QLatin1String(kBannerServiceSite) + QStringLiteral("/person/as/index.shtml"),
        html(page(QStringLiteral("客户服务"), QStringLiteral("<p>服务热线 90710，全天候为您服务。</p>"))));
    platform.setAnswer(QLatin1String(kBannerUsageSite),
                       html(page(QStringLiteral("用电查询"), QStringLiteral("<p>本月用电 182 千瓦时，"
                                                                            "较上月下降 6%。</p>"))));
}

} // namespace testplatform::DemoData

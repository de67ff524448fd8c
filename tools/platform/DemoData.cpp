/*
 * Serves the node directory: a fixed table of provinces and cities, and node lists built per
 * request from the platform's host, push server and secure gateway. getPro.do is a fixed answer
 * built once at load time. getCompany.do is a handler, so each entry reads the platform's host and
 * port when the request comes in. loadAll calls each area's loader in turn on one platform.
 * pngBytes encodes the images that the demo answers carry.
 */
#include "DemoData.h"

#include "TestPlatform.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>

namespace testplatform::DemoData {

namespace {

// kNodeRoot and the file name are joined as they are, with no separator added.
QString nodePath(const char *file)
{
    return QLatin1String(kNodeRoot) + QLatin1String(file);
}

// parentPro is "0" for a province and the parent province's proCode for a city.
struct Entry {
    const char *id;
    const char *areaId;
    const char *parentPro;
    const char *proCode;
    const char *proName;
};

// Two provinces (parentPro "0") and two cities below each.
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

// Keyed by province code; a province without a row here gets the getCompany.do failure.
const ProvinceNode kNodes[] = {
    {"32", "101", "320101", "江苏节点"},
    {"33", "201", "330101", "浙江节点"},
};

// Every node lives on this very server; the push server is the local XMPP peer.
// The host carries the port, known only once the server listens.
QJsonObject nodeEntry(const TestPlatform &platform, const QString &id, const QString &comCode, const QString &comName,
                      const QString &proCode)
{
    // One city's nodes show the web home page.
    const int useWebview = proCode == QLatin1String(kWebviewProCode) ? 1 : 0;
    QJsonObject entry{
        {QStringLiteral("id"), id},
        {QStringLiteral("comCode"), comCode},
        {QStringLiteral("comName"), comName},
        {QStringLiteral("proCode"), proCode},
        {QStringLiteral("zurodirUrlHttps"), platform.nodeHost()},
        {QStringLiteral("pushserverUrl"), platform.pushServer()},
        {QStringLiteral("portalType"), 0},
        {QStringLiteral("portalAddress"), QStringLiteral("https://%1/zurodirform-web/").arg(platform.nodeHost())},
        {QStringLiteral("useWebview"), useWebview},
    };
    // A province node behind the secure-access gateway: the platform's own
    // address is what the gateway grants.
    const QString gateway = platform.secureGateway();
    if (!gateway.isEmpty() && comCode != QLatin1String("000000")) {
        entry.insert(QStringLiteral("needSafeConnect"), 1);
        entry.insert(QStringLiteral("safeConnectAddress"), gateway.section(QLatin1Char(':'), 0, 0));
        entry.insert(QStringLiteral("safeConnectPort"), gateway.section(QLatin1Char(':'), 1));
        entry.insert(QStringLiteral("appConnectAddress"), platform.nodeHost().section(QLatin1Char(':'), 0, 0));
        entry.insert(QStringLiteral("appConnectPort"), QString::number(platform.port()));
    }
    return entry;
}

// The province of a code: the code's own when it names a province.
QString provinceOf(const QString &code)
{
    // A city code such as 3205 gives its parent 32, a province code 32 gives 32, and an unknown
    // code gives an empty string.
    for (const Entry &e : kEntries) {
        if (code == QLatin1String(e.proCode))
            return QLatin1String(e.parentPro) == QLatin1String("0") ? code : QString::fromUtf8(e.parentPro);
    }
    return {};
}

} // namespace

QByteArray pngBytes(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A null image or a failed save leaves the bytes empty.
    image.save(&buffer, "PNG");
    return png;
}

void loadAll(TestPlatform &platform)
{
    loadNodeDirectory(platform);
    loadServiceCodes(platform);
    // ---- more areas ----
    loadAccounts(platform);
    loadAjax(platform);
    loadCatalogue(platform);
    loadPackages(platform);
    loadHomePage(platform);
    loadBannerPages(platform);
    loadNewsPages(platform);
    loadSupportPages(platform);
    loadWeChat(platform);
    loadWeibo(platform);
}

void loadNodeDirectory(TestPlatform &platform)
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
    platform.setAnswer(nodePath("node/getPro.do"), Answer::envelope(entries));

    // A node entry gets the nodes of its province.
    const TestPlatform *self = &platform;
    platform.setHandler(nodePath("node/getCompany.do"), [self](const RecordedRequest &request) {
        // proCode is read as a string; a numeric proCode reads as empty and so gets the failure.
        const QString proCode = request.jsonBody().value(QStringLiteral("proCode")).toString();
        const QString province = provinceOf(proCode);
        for (const ProvinceNode &n : kNodes) {
            if (province != QLatin1String(n.proCode))
                continue;
            // The head-office node comes first, then the province's node. A city request keeps the
            // city's own proCode in the second entry, and that code decides useWebview.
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

void loadServiceCodes(TestPlatform &platform)
{
    // An empty object in the envelope, so no service codes are listed.
    platform.setAnswer(servicePath("app/getServiceCodes.do"), Answer::envelope(QJsonObject()));
}

} // namespace testplatform::DemoData

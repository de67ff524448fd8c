#include "DemoData.h"

#include "TestPlatform.h"

#include <QJsonArray>

namespace testplatform::DemoData {

namespace {

QString nodePath(const char *file)
{
    return QLatin1String(kNodeRoot) + QLatin1String(file);
}

QString servicePath(const char *file)
{
    return QLatin1String(kServiceRoot) + QLatin1String(file);
}

struct Province {
    const char *id;
    const char *areaId;
    const char *proCode;
    const char *proName;
    const char *nodeComCode;
    const char *nodeName;
};

const Province kProvinces[] = {
    {"1", "320000", "32", "江苏", "320101", "江苏节点"},
    {"2", "330000", "33", "浙江", "330101", "浙江节点"},
};

// Both nodes live on this very server; the push server is the local XMPP peer.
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

} // namespace

void loadAll(TestPlatform &platform)
{
    loadNodeDirectory(platform);
    loadServiceCodes(platform);
    // ---- more areas ----
    loadAccounts(platform);
    loadCatalogue(platform);
    loadPackages(platform);
    loadProvinceEntries(platform);
    loadBannerPages(platform);
    loadWeChat(platform);
}

void loadNodeDirectory(TestPlatform &platform)
{
    QJsonArray provinces;
    for (const Province &p : kProvinces) {
        provinces.append(QJsonObject{
            {QStringLiteral("id"), QString::fromUtf8(p.id)},
            {QStringLiteral("areaId"), QString::fromUtf8(p.areaId)},
            {QStringLiteral("parentPro"), QStringLiteral("0")},
            {QStringLiteral("proCode"), QString::fromUtf8(p.proCode)},
            {QStringLiteral("proName"), QString::fromUtf8(p.proName)},
            {QStringLiteral("roleCode"), QStringLiteral("0")},
        });
    }
    platform.setAnswer(nodePath("node/getPro.do"), Answer::envelope(provinces));

    // The host carries the port, known only once the server listens: build per request.
    const TestPlatform *self = &platform;
    platform.setHandler(nodePath("node/getCompany.do"), [self](const RecordedRequest &request) {
        const QString proCode = request.jsonBody().value(QStringLiteral("proCode")).toString();
        for (const Province &p : kProvinces) {
            if (proCode != QLatin1String(p.proCode))
                continue;
            const QJsonArray nodes{
                nodeEntry(*self, QStringLiteral("100"), QStringLiteral("000000"), QStringLiteral("总部节点"),
                          QStringLiteral("00")),
                nodeEntry(*self, QString::fromUtf8(p.id) + QStringLiteral("01"), QString::fromUtf8(p.nodeComCode),
                          QString::fromUtf8(p.nodeName), proCode),
            };
            return Answer::envelope(nodes);
        }
        return Answer::failure(QStringLiteral("100001"), QStringLiteral("未找到该网省的节点"));
    });
}

void loadServiceCodes(TestPlatform &platform)
{
    platform.setAnswer(servicePath("app/getServiceCodes.do"), Answer::envelope(QJsonObject()));
}

} // namespace testplatform::DemoData

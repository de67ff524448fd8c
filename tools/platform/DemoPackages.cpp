// The demo web apps as real zip packages, built once per process with the
// same bytes every time, so their digests can stand in the catalogue.

#include "DemoData.h"

#include "TestPlatform.h"
#include "ZipWriter.h"

#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QMap>

#include <mutex>

namespace testplatform::DemoData {

namespace {

struct DemoApp {
    const char *appId;
    const char *name;
    const char *description;
    const char *heading;
    const char *body;
    QRgb color;
    bool needLogin;
};

const DemoApp kApps[] = {
    {"demo.webapp.bill", "电费账单", "查询每月电费账单和缴费记录", "我的电费账单",
     "本月用电 186 千瓦时，应缴电费 103.45 元。缴费截止日期为本月 25 日，请按时缴纳。", qRgb(0x2f, 0x80, 0xd1), true},
    {"demo.webapp.notice", "停电公告", "查看所在地区的计划停电公告", "停电公告",
     "因线路检修，本周六 08:00 至 12:00 城东片区将临时停电，给您带来不便，敬请谅解。", qRgb(0xe0, 0x8a, 0x1e), false},
    {"demo.webapp.service", "业务办理", "在线办理新装、增容和过户业务", "业务办理",
     "您可以在这里在线申请新装用电、增加容量和办理过户，提交后工作人员将尽快与您联系。", qRgb(0x3a, 0xa6, 0x5c), false},
};

QByteArray configXml(const DemoApp &app)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<widget>\n"
                          "    <appid>%1</appid>\n"
                          "    <appname>%2</appname>\n"
                          "    <descrip>%3</descrip>\n"
                          "    <icon>icon.png</icon>\n"
                          "    <version>1.0.0</version>\n"
                          "    <appsize>%4</appsize>\n"
                          "    <downloadUrl>download/%1.zip</downloadUrl>\n"
                          "    <needlogin>%5</needlogin>\n"
                          "    <accounttype>01</accounttype>\n"
                          "    <historybutton>1</historybutton>\n"
                          "    <refreshbutton>1</refreshbutton>\n"
                          "    <delforbidden>0</delforbidden>\n"
                          "</widget>\n")
        .arg(QString::fromUtf8(app.appId), QString::fromUtf8(app.name), QString::fromUtf8(app.description))
        .arg(8192)
        .arg(app.needLogin ? 1 : 0)
        .toUtf8();
}

QByteArray indexHtml(const DemoApp &app)
{
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html lang=\"zh-CN\">\n"
                          "<head>\n"
                          "<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1</title>\n"
                          "<script src=\"hybrid.js\"></script>\n"
                          "<style>body{font-family:sans-serif;margin:16px;color:#333}"
                          "h1{font-size:20px;color:%4}p{font-size:15px;line-height:1.6}</style>\n"
                          "</head>\n"
                          "<body>\n"
                          "<h1>%2</h1>\n"
                          "<p>%3</p>\n"
                          "</body>\n"
                          "</html>\n")
        .arg(QString::fromUtf8(app.name), QString::fromUtf8(app.heading), QString::fromUtf8(app.body),
             QColor(app.color).name())
        .toUtf8();
}

// A rounded square in the app's colour with a white disc, drawn pixel by
// pixel (no fonts or paint engine needed).
QByteArray iconPng(QRgb color)
{
    constexpr int kSize = 120;
    constexpr int kCorner = 24;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int cx = x < kCorner ? kCorner - x : x >= kSize - kCorner ? x - (kSize - kCorner - 1) : 0;
            const int cy = y < kCorner ? kCorner - y : y >= kSize - kCorner ? y - (kSize - kCorner - 1) : 0;
            QRgb pixel = cx * cx + cy * cy > kCorner * kCorner ? qRgba(0, 0, 0, 0) : color;
            const int dx = x - kSize / 2;
            const int dy = y - kSize / 2;
            if (dx * dx + dy * dy < 30 * 30)
                pixel = qRgb(0xff, 0xff, 0xff);
            image.setPixel(x, y, pixel);
        }
    }
    return pngBytes(image);
}

QByteArray buildPackage(const DemoApp &app)
{
    const QString top = QString::fromUtf8(app.appId) + QLatin1Char('/');
    ZipWriter zip;
    zip.addDirectory(top)
        .addFile(top + QStringLiteral("config.xml"), configXml(app))
        .addFile(top + QStringLiteral("index.html"), indexHtml(app))
        .addFile(top + QStringLiteral("icon.png"), iconPng(app.color), false);
    return zip.bytes();
}

const QMap<QString, QByteArray> &packages()
{
    static QMap<QString, QByteArray> built;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const DemoApp &app : kApps)
            built.insert(QString::fromUtf8(app.appId), buildPackage(app));
    });
    return built;
}

} // namespace

QStringList packageAppIds()
{
    QStringList ids;
    for (const DemoApp &app : kApps)
        ids.append(QString::fromUtf8(app.appId));
    return ids;
}

QString packagePath(const QString &appId)
{
    return QStringLiteral("/zurodirform-web/download/%1.zip").arg(appId);
}

QByteArray packageBytes(const QString &appId)
{
    return packages().value(appId);
}

QString packageMD5(const QString &appId)
{
    const QByteArray bytes = packageBytes(appId);
    if (bytes.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void loadPackages(TestPlatform &platform, int paceMilliseconds)
{
    for (auto it = packages().cbegin(); it != packages().cend(); ++it) {
        Answer answer = Answer::raw(200, it.value(), "application/zip");
        answer.paceMilliseconds = paceMilliseconds;
        platform.setAnswer(packagePath(it.key()), answer);
    }
}

} // namespace testplatform::DemoData

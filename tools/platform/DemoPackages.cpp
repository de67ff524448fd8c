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
    {"demo.webapp.device", "设备助手", "查看本机信息，体验应用内返回和提示", "设备助手", "", qRgb(0x00, 0x83, 0x8f),
     false},
};

// The app that runs on the container's bridge: device information, a toast
// and a back button the page takes over on its second page.
const char kDeviceAppId[] = "demo.webapp.device";

const char kDeviceStyle[] = R"CSS(
body{font-family:sans-serif;margin:0;color:#333;background:#f4f7f8}
header{background:#00838f;color:#fff;padding:14px 16px}
header h1{font-size:19px;margin:0}header p{font-size:13px;margin:6px 0 0;opacity:.85}
section{background:#fff;margin:12px;border-radius:8px;padding:6px 14px}
.row{display:flex;justify-content:space-between;padding:9px 0;border-bottom:1px solid #eee;font-size:14px}
.row:last-child{border-bottom:none}.row span:last-child{color:#666;max-width:60%;word-break:break-all;text-align:right}
button,a.button{display:block;box-sizing:border-box;width:calc(100% - 24px);margin:10px 12px;padding:11px;
border:none;border-radius:6px;background:#00838f;color:#fff;font-size:15px;text-align:center;text-decoration:none}
#status{font-size:12px;color:#999;margin:0 16px}.panel{display:none}.panel.open{display:block}
)CSS";

QByteArray deviceIndexHtml()
{
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>设备助手</title><script src="hybrid.js"></script><style>%1</style></head>
<body>
<header><h1>设备助手</h1><p>通过容器插件读取的本机信息</p></header>
<section id="info"><div class="row"><span>读取中…</span><span></span></div></section>
<p id="status"></p>
<button id="toast">显示提示</button>
<a class="button" id="more" href="detail.html">用电小贴士</a>
<script>
var labels = { name: '设备名称', platform: '平台', version: '系统版本', model: '型号', uuid: '设备标识', hybrid: '容器版本' };
function show(info) {
    var html = '';
    Object.keys(labels).forEach(function (key) {
        var value = info && info[key] !== undefined ? String(info[key]) : '';
        html += '<div class="row"><span>' + labels[key] + '</span><span>' +
            value.replace(/[&<>"]/g, function (c) { return '&#' + c.charCodeAt(0) + ';'; }) + '</span></div>';
    });
    document.getElementById('info').innerHTML = html;
}
// Called at once: the container queues it until the bridge is up.
hybrid.exec(show, function (message) {
    document.getElementById('status').textContent = '无法读取设备信息：' + message;
}, 'Device', 'getDeviceInfo', []);
hybrid.exec(null, null, 'AppMenu', 'setBackButton', [0]);
document.getElementById('toast').onclick = function () {
    hybrid.exec(null, null, 'Notification', 'toast', ['你好，这是网页应用发出的提示']);
};
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kDeviceStyle))
        .toUtf8();
}

QByteArray deviceDetailHtml()
{
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>用电小贴士</title><script src="hybrid.js"></script><style>%1</style></head>
<body>
<header><h1>用电小贴士</h1><p>返回键先由本页处理：先收起展开的贴士，再回到上一页</p></header>
<section>
<div class="row"><span>空调设定 26℃ 更省电</span><span><a href="#" data-panel="p1">详情</a></span></div>
<div class="row"><span>电器不用时拔下插头</span><span><a href="#" data-panel="p2">详情</a></span></div>
</section>
<section class="panel" id="p1"><p>夏季空调每调高 1℃，可节电约 7%。</p></section>
<section class="panel" id="p2"><p>待机功耗约占家庭用电的 5% 至 10%。</p></section>
<p id="status"></p>
<script>
var open = null;
function say(text) { document.getElementById('status').textContent = text; }
Array.prototype.forEach.call(document.querySelectorAll('[data-panel]'), function (link) {
    link.onclick = function (event) {
        event.preventDefault();
        if (open) { open.classList.remove('open'); }
        open = document.getElementById(link.getAttribute('data-panel'));
        open.classList.add('open');
        say('已展开贴士，按返回键收起');
    };
});
// The container's back button runs this while the page has asked for it.
function hback() {
    if (open) {
        open.classList.remove('open');
        open = null;
        say('已收起贴士');
        hybrid.exec(null, null, 'Notification', 'toast', ['已收起贴士']);
        return;
    }
    hybrid.exec(null, null, 'AppMenu', 'setBackButton', [0]);
    history.back();
}
hybrid.exec(null, null, 'AppMenu', 'setBackButton', [1]);
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kDeviceStyle))
        .toUtf8();
}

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
    const bool device = qstrcmp(app.appId, kDeviceAppId) == 0;
    ZipWriter zip;
    zip.addDirectory(top)
        .addFile(top + QStringLiteral("config.xml"), configXml(app))
        .addFile(top + QStringLiteral("index.html"), device ? deviceIndexHtml() : indexHtml(app))
        .addFile(top + QStringLiteral("icon.png"), iconPng(app.color), false);
    if (device)
        zip.addFile(top + QStringLiteral("detail.html"), deviceDetailHtml());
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

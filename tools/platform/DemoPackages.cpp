// The demo web apps as real zip packages, built once per process with the
// same bytes every time, so their digests can stand in the catalogue.

#include "DemoData.h"

#include "TestPlatform.h"
#include "ZipWriter.h"

#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>

#include <mutex>

namespace testplatform::DemoData {

namespace {

// Name and description are the catalogue's (catalogueName, catalogueSummary):
// one name for an app wherever it is shown.
struct DemoApp {
    // Key for everything about the app: the catalogue lookups, the package's top folder, the
    // download name and its entry in packages(). The device and bill apps are also picked out by
    // comparing it with kDeviceAppId and kBillAppId.
    const char *appId;
    // Only the generic page from indexHtml shows this, as its h1; the device and bill apps have
    // pages of their own that never read it.
    const char *heading;
    // Paragraph of the generic page; empty for the device app, whose own pages never use it.
    const char *body;
    // Colours the icon, the generic page's heading and the app's tile on the home page. For
    // example, qRgb(0x2f, 0x80, 0xd1) becomes "#2f80d1" through QColor::name().
    QRgb color;
    // Written to config.xml's needlogin as 1 or 0.
    bool needLogin;
    // The catalogue's code of the app, also in its package for a local install.
    const char *appCode;
};

// The order here is the order of the home page tiles and of packageAppIds(); with 25% wide tiles
// the four apps fill one row. A new entry gets the generic page and no extra files unless
// buildPackage picks it out by id.
const DemoApp kApps[] = {
    {"demo.webapp.bill", "我的电费账单",
     "本月用电 186 千瓦时，应缴电费 103.45 元。缴费截止日期为本月 25 日，请按时缴纳。", qRgb(0x2f, 0x80, 0xd1), true,
     "BILL"},
    {"demo.webapp.notice", "停电公告", "因线路检修，本周六 08:00 至 12:00 城东片区将临时停电，给您带来不便，敬请谅解。",
     qRgb(0xe0, 0x8a, 0x1e), false, "NOTICE"},
    {"demo.webapp.service", "营业网点", "您可以在这里查找附近的营业厅与服务网点，查看营业时间和可以办理的业务。",
     qRgb(0x3a, 0xa6, 0x5c), false, "SERVICE"},
    {"demo.webapp.device", "设备助手", "", qRgb(0x00, 0x83, 0x8f), false, "DEVICE"},
};

// The app that runs on the container's bridge: device information, a toast
// and a back button the page takes over on its second page.
const char kDeviceAppId[] = "demo.webapp.device";

// Shared by all three device pages through their %1; the files page adds its own rules after it. A
// .panel stays hidden until the detail page adds the open class to it.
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

// Start page of the device app. Device information is asked for at once, and each field is escaped
// before it goes into innerHTML, e.g. '<' becomes '&#60;'. setBackButton 0 hands back to the
// container, so returning here from the detail page undoes that page's 1. Each button is a single
// hybrid.exec call on a plug-in and action; only the info, location and scan calls write to the
// page.
QByteArray deviceIndexHtml()
{
    // The style goes in where %1 stands; the markup around it has no other percent sign followed
    // by a digit, so nothing else is replaced.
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
<a class="button" id="files" href="files.html">文件上传与本地安装</a>
<button id="share">分享到微信</button>
<button id="qrcode">二维码分享</button>
<button id="locate">获取当前位置</button>
<button id="call">拨打客服电话</button>
<button id="scan">扫一扫</button>
<button id="document">查看文档（试试 doc-1）</button>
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
var shareLink = 'https://www.example.cn/demo/device';
document.getElementById('share').onclick = function () {
    hybrid.exec(null, null, 'ShareURL', 'shareToWX', [shareLink, '设备助手', '查看本机信息', 'icon.png']);
};
document.getElementById('qrcode').onclick = function () {
    hybrid.exec(null, null, 'ShareURL', 'dimension', ['设备助手', shareLink]);
};
document.getElementById('locate').onclick = function () {
    var status = document.getElementById('status');
    status.textContent = '定位中…';
    hybrid.exec(function (fix) {
        status.textContent = '纬度 ' + fix.latitude + '，经度 ' + fix.longitude + '（' + fix.time + '）';
    }, function () { status.textContent = '无法获取位置'; }, 'GetGPS', 'getGPSLocation', []);
};
document.getElementById('call').onclick = function () {
    hybrid.exec(null, null, 'PluginCall', 'getCall', ['95598']);
};
document.getElementById('scan').onclick = function () {
    hybrid.exec(function (text) {
        document.getElementById('status').textContent = '扫描结果：' + text;
    }, null, 'Forward', 'goScan', []);
};
document.getElementById('document').onclick = function () {
    hybrid.exec(null, null, 'Forward', 'goPDFBrowser', []);
};
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kDeviceStyle))
        .toUtf8();
}

// Second device page, where the page takes over the back button: loading it sends setBackButton 1,
// and while that holds the container runs hback. With a tip open, the first back only closes it
// and shows a toast. The next back sends setBackButton 0 before history.back(), so the start page
// gets ordinary back handling again. Opening a second tip first closes the one before, so open
// names at most one panel.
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

// Files: a picked file sent in resumable chunks with its progress, an entry
// of the program's sample files sent to the app's own service, and a package
// from Documents/LocalAppFile installed without a download.
QByteArray deviceFilesHtml()
{
    // Each flow keeps what its pick returned in a page variable: the file token gates startUpload,
    // the local path gates appServerUpload and the package path gates executeFileInstall, so an
    // early tap only shows a prompt. Progress callbacks are registered just before startUpload.
    // Error value 6 is shown as a pause that start resumes, and uploadResultCode 100 as a file
    // already held. Only %1 is a placeholder; calc(50% - 18px) and percent + '%' have no digit
    // after the sign.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>文件与安装</title><script src="hybrid.js"></script><style>%1
.bar{height:8px;background:#e0eef0;border-radius:4px;margin:8px 0;overflow:hidden}
.bar div{height:100%;width:0;background:#00838f}
.half{display:inline-block;width:calc(50% - 18px);margin:8px 6px 8px 12px}
.note{font-size:13px;color:#666;word-break:break-all;padding:6px 0}
</style></head>
<body>
<header><h1>文件与安装</h1><p>上传文件、选择本地文件和离线安装应用</p></header>
<section>
<div class="row"><span>断点续传</span><span id="fileName">未选择文件</span></div>
<div class="bar"><div id="bar"></div></div>
<div class="note" id="uploadState">选择一个文件后开始上传，可随时暂停再继续</div>
</section>
<button id="pick">选择文件</button>
<button class="half" id="start">开始上传</button><button class="half" id="pause">暂停</button>
<section>
<div class="row"><span>本地文件</span><span id="localName">未选择</span></div>
<div class="note" id="serverState">选择随应用提供的示例文件，上传到应用服务</div>
</section>
<button class="half" id="local">选择本地文件</button><button class="half" id="send">上传到应用服务</button>
<section>
<div class="row"><span>离线安装</span><span id="packageName">未选择安装包</span></div>
<div class="note" id="installState">把应用安装包（.zip）放到 Documents/LocalAppFile 目录下</div>
</section>
<button class="half" id="choosePackage">选择安装包</button><button class="half" id="install">安装</button>
<script>
var token = null, localPath = null, packagePath = null;
function text(id, value) { document.getElementById(id).textContent = value; }
function progress(percent) {
    document.getElementById('bar').style.width = percent + '%';
    text('uploadState', '已上传 ' + percent + '%');
}
function lastPart(path) { return String(path).split('/').pop(); }
document.getElementById('pick').onclick = function () {
    hybrid.exec(function (file) {
        token = file.token;
        text('fileName', file.name);
        progress(0);
        text('uploadState', '已选择 ' + Math.round(file.size / 1024) + ' KB，点“开始上传”');
    }, null, 'BreakPointUpload', 'selectFile', []);
};
document.getElementById('start').onclick = function () {
    if (!token) { text('uploadState', '请先选择文件'); return; }
    text('uploadState', '正在上传…');
    hybrid.exec(function (p) { progress(p); }, null, 'BreakPointUpload', 'getUploadProgress', []);
    hybrid.exec(function (r) {
        if (r.uploadResultCode == 100) { progress(100); text('uploadState', '平台已有此文件，无需重复上传'); }
        else { progress(100); text('uploadState', '上传完成，文件编号 ' + r.uuid); }
    }, function (e) {
        text('uploadState', e == 6 ? '已暂停，点“开始上传”继续' : '上传失败');
    }, 'BreakPointUpload', 'startUpload', [token]);
};
document.getElementById('pause').onclick = function () {
    hybrid.exec(null, null, 'BreakPointUpload', 'pauseUpload', []);
};
document.getElementById('local').onclick = function () {
    hybrid.exec(function (path) {
        localPath = path;
        text('localName', lastPart(path));
        text('serverState', '已选择 ' + lastPart(path) + '，点“上传到应用服务”');
    }, null, 'LocalFile', 'selectLocalFile', []);
};
document.getElementById('send').onclick = function () {
    if (!localPath) { text('serverState', '请先选择本地文件'); return; }
    hybrid.exec(function (answer) {
        var r = {};
        try { r = JSON.parse(answer); } catch (e) {}
        text('serverState', r.code == '0000' ? '应用服务已收到 ' + r.fileName + '，' + r.size + ' 字节'
                                             : '应用服务答复：' + answer);
    }, function () { text('serverState', '上传失败'); },
    'AppServerUpload', 'appServerUpload', ['DEVICE', 'UPLOAD', localPath, { source: 'demo' }]);
};
document.getElementById('choosePackage').onclick = function () {
    hybrid.exec(function (path) {
        packagePath = path;
        text('packageName', lastPart(path));
        text('installState', '已选择 ' + lastPart(path) + '，点“安装”');
    }, null, 'LocationInstall', 'selectLocationFile', []);
};
document.getElementById('install').onclick = function () {
    if (!packagePath) { text('installState', '请先选择安装包'); return; }
    hybrid.exec(function (m) { text('installState', m); }, function (m) { text('installState', m); },
                'LocationInstall', 'executeFileInstall', [packagePath]);
};
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kDeviceStyle))
        .toUtf8();
}

// The bill app runs on the session plug-ins: the customer data of the number
// in use, the bound numbers, the bills from its own service through the ajax
// plug-in, and a page that binds another number.
const char kBillAppId[] = "demo.webapp.bill";

// Shared by both bill pages through %1. Rows with the bill class keep month and amount unwrapped,
// and keep is the class of the span that cell() puts around a house number.
const char kBillStyle[] = R"CSS(
body{font-family:sans-serif;margin:0;color:#333;background:#f3f6fa}
header{background:#2f80d1;color:#fff;padding:14px 16px}
header h1{font-size:19px;margin:0}header p{font-size:13px;margin:6px 0 0;opacity:.85}
h2{font-size:14px;color:#2f80d1;margin:14px 16px 0}
section{background:#fff;margin:8px 12px;border-radius:8px;padding:4px 14px}
.row{display:flex;justify-content:space-between;padding:8px 0;border-bottom:1px solid #eee;font-size:14px}
.row:last-child{border-bottom:none}.row span:last-child{color:#666;max-width:62%;text-align:right;word-break:break-all}
.bill{font-size:13px;gap:8px}.bill span,.bill span:last-child{white-space:nowrap;max-width:none}
.keep{white-space:nowrap}
button,a.button{display:block;box-sizing:border-box;width:calc(100% - 24px);margin:10px 12px;padding:11px;border:none;
border-radius:6px;background:#2f80d1;color:#fff;font-size:15px;text-align:center;text-decoration:none}
label{display:block;font-size:13px;color:#666;margin:8px 0 2px}
input,select{width:100%;box-sizing:border-box;padding:8px;font-size:15px;border:1px solid #ccd;border-radius:4px}
#status{font-size:13px;color:#999;margin:8px 16px}
)CSS";

const char kBillScript[] = R"JS(
function esc(text) {
    return String(text === undefined || text === null ? '' : text).replace(/[&<>"]/g, function (c) {
        return '&#' + c.charCodeAt(0) + ';';
    });
}
// A house number and its 号 ("01 号") stay on one line.
function cell(text) {
    return esc(text).replace(/\d+\s*\u53f7/g, function (number) { return '<span class="keep">' + number + '</span>'; });
}
// A bill's month and amount stay on one line each.
function rows(id, list, kind) {
    var open = '<div class="row' + (kind ? ' ' + kind : '') + '"><span>';
    document.getElementById(id).innerHTML = list.length ? list.map(function (r) {
        return open + esc(r[0]) + '</span><span>' + cell(r[1]) + '</span></div>';
    }).join('') : '<div class="row"><span>暂无数据</span><span></span></div>';
}
function say(text) { document.getElementById('status').textContent = text; }
// The bind page goes back to the bill page it was opened from; the mark says
// it was (a move by script alone leaves the engine's own back nowhere to go).
var kToBindKey = 'bill.toBind';
function openBind() {
    try { sessionStorage.setItem(kToBindKey, '1'); } catch (e) {}
    location.href = 'bindAccount.html';
}
// The container's add button (账号切换 "+") asks the page to bind a number.
function bindAccount() {
    if (!/bindAccount\.html$/.test(location.pathname)) openBind();
}
)JS";

// Bill start page. load() asks isLogin first. It then shows the numbers from the copy kept in
// sessionStorage for the same login state, or else from getBindingUserInfos. Only after that does
// it read the current customer through loginsession and its bills through the ajax plug-in with
// BILL and BILLQUERY. A list is kept only when its answer's result is the string 'true'.
// load(true) skips the kept copy.
QByteArray billIndexHtml()
{
    // showBills adds （未缴） after the month of any bill whose paid field is not '1'. An answer
    // without code '0000' empties the list and shows its msg. A customer answer with a truthy
    // result leaves both the customer and the bills empty. watch() registers for one userchanged
    // event at a time and registers again inside its callback. If the login state then differs
    // from loggedIn, everything is reloaded; otherwise only the customer is.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>电费账单</title><script src="hybrid.js"></script><style>%1</style><script>%2</script></head>
<body>
<header><h1>电费账单</h1><p id="who">读取登录状态…</p></header>
<button id="login" style="display:none">登录后查看我的户号</button>
<h2>当前户号</h2><section id="customer"></section>
<h2>近期账单</h2><section id="bills"></section>
<h2>已绑定户号</h2><section id="numbers"></section>
<a class="button" id="bind" href="bindAccount.html">绑定新户号</a>
<p id="status"></p>
<script>
function showBills(consNo) {
    if (!consNo) { rows('bills', []); return; }
    hybrid.exec(function (answer) {
        if (!answer || answer.code !== '0000') { say('账单服务：' + (answer && answer.msg || '无数据')); rows('bills', []); return; }
        rows('bills', answer.bills.map(function (b) {
            return [b.month + (b.paid === '1' ? '' : '（未缴）'), b.power + ' 千瓦时 / ' + b.amount + ' 元'];
        }), 'bill');
    }, function () { say('账单服务暂时无法访问'); }, 'AjaxRequest', 'ajaxRequest', ['BILL', { consNo: consNo }, 'BILLQUERY']);
}
function showCustomer() {
    hybrid.exec(function (data) {
        if (data.result) { rows('customer', []); showBills(''); return; }
        rows('customer', [['户号', data.consNo], ['户名', data.consName], ['用电地址', data.elecAddr],
                          ['用电类别', data.elecType], ['合同容量', data.contractCap + ' 千伏安'], ['供电单位', data.orgName]]);
        showBills(data.consNo);
    }, null, 'LoadConfig', 'loginsession', []);
}
// The list's answer makes the default number current again, so the list is
// asked for only when this web view does not know it yet for the login state
// in force (its first page, a binding, a login or log-off): a back to this
// page or a second open of it shows the kept list and the number the session
// has in use.
var kNumbersKey = 'bill.numbers';
function keptNumbers(logged) {
    try {
        var kept = JSON.parse(sessionStorage.getItem(kNumbersKey) || 'null');
        return kept && kept.logged === logged && Array.isArray(kept.list) ? kept.list : null;
    } catch (e) { return null; }
}
function keepNumbers(logged, list) {
    try { sessionStorage.setItem(kNumbersKey, JSON.stringify({ logged: logged, list: list })); } catch (e) {}
}
function showNumbers(list) {
    rows('numbers', list.map(function (n) {
        return [n.account + (n.isDefault === '1' ? '（默认）' : ''), n.nickName || n.accountTypeName];
    }));
}
var loggedIn = null;
function load(fresh) {
    hybrid.exec(function (state) {
        var logged = state.result === '1';
        loggedIn = logged;
        document.getElementById('login').style.display = logged ? 'none' : 'block';
        hybrid.exec(function (account) {
            document.getElementById('who').textContent = logged ? '账号 ' + account.accountID : '未登录（本机户号）';
        }, null, 'LoadConfig', 'getAccountNumber', []);
        var kept = fresh ? null : keptNumbers(logged);
        if (kept) {
            showNumbers(kept);
            showCustomer();
            return;
        }
        hybrid.exec(function (answer) {
            var list = answer.BindingUserInfos || [];
            if (answer.result === 'true') keepNumbers(logged, list);
            showNumbers(list);
            showCustomer();
        }, null, 'LoadConfig', 'getBindingUserInfos', []);
    }, null, 'AutoLogin', 'isLogin', []);
}
// A login or log-off changes everything; a switch of the number only the
// customer shown.
function watch() {
    hybrid.exec(function () {
        hybrid.exec(function (state) {
            if ((state.result === '1') !== loggedIn) load(true); else showCustomer();
        }, null, 'AutoLogin', 'isLogin', []);
        watch();
    }, null, 'SwitchUser', 'userchanged', []);
}
// The pop-up has made another number current: read that number's data.
function switchUser() { showCustomer(); }
document.getElementById('login').onclick = function () {
    hybrid.exec(null, null, 'AutoLogin', 'accountAutoLogin', []);
};
document.getElementById('bind').onclick = function (event) {
    event.preventDefault();
    openBind();
};
// Back goes through the history here.
hybrid.exec(null, null, 'AppMenu', 'setBackButton', [0]);
hybrid.exec(null, null, 'EventUpload', 'eventUpload', ['1.0.0', '2001', 'bill.index']);
load(false);
watch();
// A page kept by the engine and shown again reads what may have changed.
window.addEventListener('pageshow', function (event) { if (event.persisted) load(false); });
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kBillStyle), QLatin1String(kBillScript))
        .toUtf8();
}

// Bind page. It reads and removes the bill.toBind mark at once, so only the visit that openBind
// started counts as opened from the bill page; a reload or a later direct open does not. When
// opened from there, it takes the back button (setBackButton 1) and returns with history.back().
// Otherwise it leaves 0, and location.replace('index.html') swaps this page for the bill page
// instead of adding a history entry.
QByteArray billBindHtml()
{
    // Binding needs the number, password and code; the nickname may be empty. On success the page
    // removes 'bill.numbers', the same key as kNumbersKey on the bill page, so the next load there
    // fetches the list again. It returns after 800 ms, which leaves resultDesc on screen
    // meanwhile. The type goes out both as its value and as the option's text, e.g. 1 and 低压居民.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>绑定户号</title><script src="hybrid.js"></script><style>%1</style><script>%2</script></head>
<body>
<header><h1>绑定户号</h1><p>绑定后即可查询该户号的电费账单</p></header>
<section>
<label for="type">户号类别</label><select id="type"><option value="1">低压居民</option><option value="2">高压企业</option></select>
<label for="number">户号</label><input id="number" inputmode="numeric" placeholder="10 位用电户号">
<label for="password">户号密码</label><input id="password" type="password" placeholder="营业厅设置的查询密码">
<label for="nick">备注名</label><input id="nick" placeholder="例如：家">
<label for="code">短信验证码</label><input id="code" inputmode="numeric" placeholder="演示验证码 123456">
</section>
<button id="bind">绑定</button>
<a class="button" id="bills" href="index.html">查看账单</a>
<p id="status"></p>
<script>
function value(id) { return document.getElementById(id).value.trim(); }
var fromBill = false;
try {
    fromBill = sessionStorage.getItem(kToBindKey) === '1';
    sessionStorage.removeItem(kToBindKey);
} catch (e) {}
// Opened from the bill page, back returns to it; otherwise the container's
// back goes through the history or leaves the app.
function backToBill() {
    hybrid.exec(null, null, 'AppMenu', 'setBackButton', [0]);
    if (fromBill) history.back(); else location.replace('index.html');
}
function hback() { backToBill(); }
hybrid.exec(null, null, 'AppMenu', 'setBackButton', [fromBill ? 1 : 0]);
document.getElementById('bills').onclick = function (event) {
    event.preventDefault();
    backToBill();
};
document.getElementById('bind').onclick = function () {
    var type = document.getElementById('type');
    if (!value('number') || !value('password') || !value('code')) { say('请填写户号、密码和验证码'); return; }
    say('正在绑定…');
    hybrid.exec(function (answer) {
        say(answer.resultDesc);
        // The list has changed: the bill page asks for it again.
        try { sessionStorage.removeItem('bill.numbers'); } catch (e) {}
        setTimeout(backToBill, 800);
    }, function (answer) {
        say(answer && answer.resultDesc || '用电户号绑定失败');
    }, 'BindAccount2', 'bindAccount2', [type.value, type.options[type.selectedIndex].text, value('number'),
        value('password'), value('nick'), value('code'), 'demo-code-id']);
};
</script>
</body></html>
)HTML")
        .arg(QLatin1String(kBillStyle), QLatin1String(kBillScript))
        .toUtf8();
}

// Manifest of an ordinary demo app. Name, summary and version come from the catalogue by appId, so
// the package and the catalogue agree. downloadUrl is relative and ends the same way as
// packagePath.
QByteArray configXml(const DemoApp &app)
{
    // Each arg call fills the lowest-numbered placeholders still left. The first call fills %1
    // (both places), %2 and %3; then 8192 goes to %4, the login flag to %5 and the account type to
    // %6. The last call fills %7 and %8. Only the bill app has needLogin set in kApps, so it alone
    // writes needlogin 1, and it alone writes accounttype 1 where the others write 01.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<widget>\n"
                          "    <appid>%1</appid>\n"
                          "    <appname>%2</appname>\n"
                          "    <descrip>%3</descrip>\n"
                          "    <appcode>%7</appcode>\n"
                          "    <icon>icon.png</icon>\n"
                          "    <version>%8</version>\n"
                          "    <appsize>%4</appsize>\n"
                          "    <downloadUrl>download/%1.zip</downloadUrl>\n"
                          "    <needlogin>%5</needlogin>\n"
                          "    <accounttype>%6</accounttype>\n"
                          "    <historybutton>1</historybutton>\n"
                          "    <refreshbutton>1</refreshbutton>\n"
                          "    <delforbidden>0</delforbidden>\n"
                          "</widget>\n")
        .arg(QString::fromUtf8(app.appId), catalogueName(QString::fromUtf8(app.appId)),
             catalogueSummary(QString::fromUtf8(app.appId)))
        .arg(8192)
        .arg(app.needLogin ? 1 : 0)
        // The bill app serves the residential numbers (type "1").
        .arg(qstrcmp(app.appId, kBillAppId) == 0 ? QStringLiteral("1") : QStringLiteral("01"))
        .arg(QLatin1String(app.appCode), catalogueVersion(QString::fromUtf8(app.appId)))
        .toUtf8();
}

// Generic page for apps without pages of their own: the catalogue name as title, heading and body
// from kApps, and the heading in the app's colour.
QByteArray indexHtml(const DemoApp &app)
{
    // One arg call with four values fills %1 to %4 in a single pass, so a percent sign inside a
    // name or text is not read as a placeholder.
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
        .arg(catalogueName(QString::fromUtf8(app.appId)), QString::fromUtf8(app.heading), QString::fromUtf8(app.body),
             QColor(app.color).name())
        .toUtf8();
}

// A rounded square in the app's colour with a white disc, drawn pixel by
// pixel (no fonts or paint engine needed).
QByteArray iconPng(QRgb color)
{
    // 120 × 120 pixels, with corners rounded on a radius of 24.
    constexpr int kSize = 120;
    constexpr int kCorner = 24;
    // The buffer starts uninitialised, but the loops below set every pixel, so the image depends
    // on color alone.
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Distance into a rounded corner, 0 along the straight middle. On the left, x = 0
            // gives 24 and x = 23 gives 1; on the right, x = 96 gives 1 and x = 119 gives 24, so
            // both sides match.
            const int cx = x < kCorner ? kCorner - x : x >= kSize - kCorner ? x - (kSize - kCorner - 1) : 0;
            // The same measure down the image.
            const int cy = y < kCorner ? kCorner - y : y >= kSize - kCorner ? y - (kSize - kCorner - 1) : 0;
            // Outside the radius-24 circle the pixel is fully transparent. Pixel (0, 0) has 24² +
            // 24² = 1152 > 576, while (0, 24) has exactly 576 and keeps the colour.
            QRgb pixel = cx * cx + cy * cy > kCorner * kCorner ? qRgba(0, 0, 0, 0) : color;
            const int dx = x - kSize / 2;
            const int dy = y - kSize / 2;
            // A white disc strictly inside radius 30 around (60, 60), drawn over the colour.
            if (dx * dx + dy * dy < 30 * 30)
                pixel = qRgb(0xff, 0xff, 0xff);
            image.setPixel(x, y, pixel);
        }
    }
    return pngBytes(image);
}

// Zips one app under a folder named after its appId. Entries always come in the order folder,
// config.xml, index.html, icon.png, then any extra pages. The icon alone is added with addFile's
// third argument false.
QByteArray buildPackage(const DemoApp &app)
{
    const QString top = QString::fromUtf8(app.appId) + QLatin1Char('/');
    // The two custom apps are picked out by id; any other gets the generic page and no extra
    // files.
    const bool device = qstrcmp(app.appId, kDeviceAppId) == 0;
    const bool bill = qstrcmp(app.appId, kBillAppId) == 0;
    ZipWriter zip;
    zip.addDirectory(top)
        .addFile(top + QStringLiteral("config.xml"), configXml(app))
        .addFile(top + QStringLiteral("index.html"), device ? deviceIndexHtml()
                                                     : bill ? billIndexHtml()
                                                            : indexHtml(app))
        .addFile(top + QStringLiteral("icon.png"), iconPng(app.color), false);
    // The device start page links to these two by relative name, so they sit in the same folder.
    if (device)
        zip.addFile(top + QStringLiteral("detail.html"), deviceDetailHtml())
            .addFile(top + QStringLiteral("files.html"), deviceFilesHtml());
    // The two bill pages link to each other as index.html and bindAccount.html.
    if (bill)
        zip.addFile(top + QStringLiteral("bindAccount.html"), billBindHtml());
    return zip.bytes();
}

// The node's web home page: the catalogue knows it as "webview". Its tiles
// ask the container to open the demo apps (or show their details).
QByteArray homeConfigXml()
{
    // Fixed manifest for the home page. Its appname, webview, and version, 1.0.0, repeat the
    // fields loadHomePage sends, so the two must change together.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<widget>\n"
                          "    <appid>%1</appid>\n"
                          "    <appname>webview</appname>\n"
                          "    <descrip>掌上电力首页</descrip>\n"
                          "    <icon>icon.png</icon>\n"
                          "    <version>1.0.0</version>\n"
                          "    <downloadUrl>download/%1.zip</downloadUrl>\n"
                          "    <needlogin>0</needlogin>\n"
                          "    <accounttype>1</accounttype>\n"
                          "</widget>\n")
        .arg(QLatin1String(kHomePageAppId))
        .toUtf8();
}

// Home page with one tile per kApps entry, in table order.
QByteArray homeIndexHtml()
{
    QString tiles;
    // Each tile carries its appId in data-app and a swatch in the app's colour, e.g. #3aa65c for
    // demo.webapp.service.
    for (const DemoApp &app : kApps)
        tiles +=
            QStringLiteral("<a class=\"tile\" href=\"#\" data-app=\"%1\"><span style=\"background:%2\"></span>%3</a>\n")
                .arg(QString::fromUtf8(app.appId), QColor(app.color).name(),
                     catalogueName(QString::fromUtf8(app.appId)));
    // A tap before getDefaultAppList has answered is held in waiting. It is opened once the list
    // answers, whether that call succeeds or fails. Only the latest tap is kept, so two early taps
    // open only the second app. openApp shows the answer's result in #status, or whatever the
    // failure callback receives.
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html lang=\"zh-CN\">\n"
                          "<head>\n"
                          "<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>首页</title>\n"
                          "<script src=\"hybrid.js\"></script>\n"
                          "<style>body{font-family:sans-serif;margin:0;color:#333;background:#f4f4f4}"
                          ".banner{background:linear-gradient(135deg,#2f80d1,#3aa65c);color:#fff;padding:22px 16px}"
                          ".banner h1{font-size:20px;margin:0 0 6px}.banner p{margin:0;font-size:13px;opacity:.9}"
                          ".grid{display:flex;flex-wrap:wrap;background:#fff;margin:10px 0}"
                          ".tile{width:25%;box-sizing:border-box;padding:14px 0;text-align:center;font-size:12px;"
                          "color:#333;text-decoration:none}"
                          ".tile span{display:block;width:40px;height:40px;border-radius:10px;margin:0 auto 6px}"
                          ".news{background:#fff;padding:8px 16px;font-size:14px;line-height:1.8}"
                          "#status{color:#888;font-size:12px;padding:6px 16px}</style>\n"
                          "</head>\n"
                          "<body>\n"
                          "<div class=\"banner\"><h1>掌上电力</h1><p>电费查询 · 停电公告 · 业务办理</p></div>\n"
                          "<div class=\"grid\">\n%1</div>\n"
                          "<div class=\"news\"><b>供电资讯</b><br>迎峰度夏，电网负荷创新高<br>居民阶梯电价问答</div>\n"
                          "<p id=\"status\"></p>\n"
                          "<script>\n"
                          // The default and synchronised apps are recorded first: a tap
                          // on a tile looks its app up there.
                          "var listed = false, waiting = null;\n"
                          "function status(text) { document.getElementById('status').textContent = text || ''; }\n"
                          "function openApp(id) {\n"
                          "  hybrid.exec(function (answer) { status(answer && answer.result); }, status,\n"
                          "              'AppOper', 'openClickApp', [id]);\n"
                          "}\n"
                          "function listedNow() {\n"
                          "  listed = true;\n"
                          "  if (waiting) { var id = waiting; waiting = null; openApp(id); }\n"
                          "}\n"
                          "hybrid.exec(listedNow, listedNow, 'AppOper', 'getDefaultAppList', []);\n"
                          "Array.prototype.forEach.call(document.querySelectorAll('.tile'), function (tile) {\n"
                          "  tile.onclick = function (event) {\n"
                          "    event.preventDefault();\n"
                          "    var id = tile.getAttribute('data-app');\n"
                          "    if (listed) openApp(id); else waiting = id;\n"
                          "  };\n"
                          "});\n"
                          "</script>\n"
                          "</body>\n"
                          "</html>\n")
        .arg(tiles)
        .toUtf8();
}

// Same layout as buildPackage, for the home page: folder, config.xml, index.html, and an icon in
// the bill app's blue, #2f80d1.
QByteArray buildHomePackage()
{
    const QString top = QLatin1String(kHomePageAppId) + QLatin1Char('/');
    ZipWriter zip;
    zip.addDirectory(top)
        .addFile(top + QStringLiteral("config.xml"), homeConfigXml())
        .addFile(top + QStringLiteral("index.html"), homeIndexHtml())
        .addFile(top + QStringLiteral("icon.png"), iconPng(qRgb(0x2f, 0x80, 0xd1)), false);
    return zip.bytes();
}

// Builds every package the first time any caller needs one and keeps them for the process.
// std::call_once runs the lambda once even when threads race, and every caller gets the same map.
// The keys are the kApps ids plus kHomePageAppId, so sizes and digests taken later describe the
// very bytes that are served.
const QMap<QString, QByteArray> &packages()
{
    static QMap<QString, QByteArray> built;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const DemoApp &app : kApps)
            built.insert(QString::fromUtf8(app.appId), buildPackage(app));
        // The home package is in this map but not in packageAppIds().
        built.insert(QLatin1String(kHomePageAppId), buildHomePackage());
    });
    return built;
}

} // namespace

// Ids of the demo apps in kApps order; the home page id is not among them.
QStringList packageAppIds()
{
    QStringList ids;
    for (const DemoApp &app : kApps)
        ids.append(QString::fromUtf8(app.appId));
    return ids;
}

QString packagePath(const QString &appId)
{
    // For example, demo.webapp.bill becomes /zurodirform-web/download/demo.webapp.bill.zip. The id
    // is put in as given, with no check that a package exists for it.
    return QStringLiteral("/zurodirform-web/download/%1.zip").arg(appId);
}

QByteArray packageBytes(const QString &appId)
{
    // An id without a package gives an empty array.
    return packages().value(appId);
}

QString packageMD5(const QString &appId)
{
    const QByteArray bytes = packageBytes(appId);
    // An unknown id gives an empty string rather than the digest of zero bytes.
    if (bytes.isEmpty())
        return {};
    // Lower-case hexadecimal, 32 characters.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Registers every built package, the home page's included, at its packagePath as a 200 reply of
// type application/zip. Each reply carries the same paceMilliseconds.
void loadPackages(TestPlatform &platform, int paceMilliseconds)
{
    // packages() returns the same map on every call, so both iterators belong to one container.
    for (auto it = packages().cbegin(); it != packages().cend(); ++it) {
        Answer answer = Answer::raw(200, it.value(), "application/zip");
        answer.paceMilliseconds = paceMilliseconds;
        platform.setAnswer(packagePath(it.key()), answer);
    }
}

// Answers the default-app request with the home page's details. filesize and hash_value come from
// the bytes packages() holds, so they match what loadPackages serves for this id.
void loadHomePage(TestPlatform &platform)
{
    const QString id = QLatin1String(kHomePageAppId);
    platform.setAnswer(QLatin1String(kServiceRoot) + QStringLiteral("app/getOutterDefaultApp.do"),
                       Answer::envelope(QJsonObject{
                           {QStringLiteral("appId"), id},
                           {QStringLiteral("appName"), QStringLiteral("webview")},
                           {QStringLiteral("company"), QStringLiteral("示范供电公司")},
                           {QStringLiteral("summary"), QStringLiteral("掌上电力首页")},
                           {QStringLiteral("version"), QStringLiteral("1.0.0")},
                           {QStringLiteral("filesize"), packageBytes(id).size()},
                           {QStringLiteral("hash_value"), packageMD5(id)},
                           {QStringLiteral("path"), QStringLiteral("download/%1.zip").arg(id)},
                           {QStringLiteral("appCode"), QStringLiteral("HOME")},
                       }));
}

} // namespace testplatform::DemoData

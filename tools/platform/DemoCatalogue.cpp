// The demo app catalogue, desktop, advertisement and version answers, icons,
// uploads, feedback and the chunk store of resumable uploads.

#include "DemoData.h"

#include "TestPlatform.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>

namespace testplatform::DemoData {

namespace {

// The object name of the State child on the platform. stateOf finds State by this name, so calling
// loadCatalogue again on the same platform reuses the existing State.
const char kStateName[] = "demoCatalogueState";

// Static data for one catalogue app. Native apps get no package hash and no download path; they
// open through app_url, and their icon gets a square instead of a disc.
struct CatalogueApp {
    const char *appId;
    const char *appName;
    const char *summary;
    const char *version;
    const char *appCode;
    bool native;
    QRgb colour;
};

// Order matters: defaultDownLoadApp.do uses entries 0 to 3 and the desktop defaults pick by index,
// so reordering changes those answers.
const CatalogueApp kCatalogueApps[] = {
    {"demo.webapp.bill", "电费账单", "查询每月电费账单与缴费记录", "1.0.1", "BILL", false, qRgb(0x2e, 0x7d, 0xd2)},
    {"demo.webapp.notice", "停电公告", "查看所在地区的计划停电公告", "1.0.0", "NOTICE", false, qRgb(0xef, 0x6c, 0x00)},
    {"demo.webapp.service", "营业网点", "查找附近的营业厅与服务网点", "1.2.0", "SERVICE", false,
     qRgb(0x43, 0xa0, 0x47)},
    {"demo.webapp.device", "设备助手", "查看本机信息，体验应用内返回和提示", "1.0.0", "DEVICE", false,
     qRgb(0x00, 0x83, 0x8f)},
    {"demo.native.map", "电力地图", "电力设施与充电桩地图", "2.0.0", "DEMOMAP", true, qRgb(0x8e, 0x24, 0xaa)},
};

// One file whose chunks come in.
struct Upload {
    // The bytes received so far, counted from offset zero; their count is the resume range sent
    // back to the client.
    QByteArray bytes;
    // The size declared to savefileinfo.do. When it is zero, the upload is never reported finished
    // and the MD5 check never runs.
    quint64 fileSize = 0;
    QString fileName;
    QString createTime;
    // Set once, as "block-N" from the shared nextFileId counter.
    QString fileId;
};

// What the demo remembers between requests; a child of its platform.
class State : public QObject {
public:
    using QObject::QObject;
    // Filled from desktops.json when a data folder exists, and written back on each save.
    QHash<QString, QJsonArray> desktops;    // name code to saved strip
    // Keyed by the upper-case MD5 that the client declares. Entries are added here and never
    // removed.
    QHash<QString, Upload> uploads;         // hash code to upload
    QHash<QString, QByteArray> storedFiles; // file id to bytes
    // Shared by whole-file uploads ("file-N") and resumable ones ("block-N"), so no two stored ids
    // get the same number.
    int nextFileId = 1;
};

// Null until loadCatalogue has created the State; uploadedBytes answers empty bytes in that case.
State *stateOf(const TestPlatform &platform)
{
    return static_cast<State *>(platform.findChild<QObject *>(QLatin1String(kStateName)));
}

// The same relative path that entryOf gives as "iconurl", here under the web root.
QString iconPath(const CatalogueApp &app)
{
    return QStringLiteral("/zurodirform-web/icons/%1.png").arg(QLatin1String(app.appId));
}

// Linear search by exact id; an unknown or empty id gives null, which callers turn into a refusal
// or a fallback.
const CatalogueApp *findApp(const QString &appId)
{
    for (const CatalogueApp &app : kCatalogueApps)
        if (appId == QLatin1String(app.appId))
            return &app;
    return nullptr;
}

// A rounded tile in the app's colour with a light disc: enough to tell apps apart.
QByteArray iconPng(const CatalogueApp &app)
{
    // Premultiplied ARGB filled with transparency, so the rounded corners stay see-through in the
    // PNG.
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(app.colour));
    painter.drawRoundedRect(QRectF(4, 4, 112, 112), 24, 24);
    painter.setBrush(QColor(255, 255, 255, 220));
    // Both marks are centred on (60, 60): a 48-pixel square for native apps and a 52-pixel disc
    // for web apps.
    if (app.native)
        painter.drawRect(QRectF(36, 36, 48, 48));
    else
        painter.drawEllipse(QRectF(34, 34, 52, 52));
    // Painting ends before the encoding, so pngBytes reads the finished image.
    painter.end();
    return pngBytes(image);
}

// The catalogue entry of an app with the members every list reads.
QJsonObject entryOf(const CatalogueApp &app)
{
    const QString id = QLatin1String(app.appId);
    // A web app carries its package MD5 and a relative download path; a native app leaves both
    // empty and sets app_type 1 with an app_url.
    QJsonObject entry{
        {QStringLiteral("appId"), id},
        {QStringLiteral("appName"), QString::fromUtf8(app.appName)},
        {QStringLiteral("company"), QStringLiteral("示范供电公司")},
        {QStringLiteral("summary"), QString::fromUtf8(app.summary)},
        {QStringLiteral("iconurl"), QStringLiteral("icons/%1.png").arg(id)},
        {QStringLiteral("version"), QLatin1String(app.version)},
        {QStringLiteral("filesize"), 0},
        {QStringLiteral("hash_value"), app.native ? QString() : packageMD5(id)},
        {QStringLiteral("path"), app.native ? QString() : QStringLiteral("download/%1.zip").arg(id)},
        {QStringLiteral("appCode"), QLatin1String(app.appCode)},
        {QStringLiteral("isvq"), 0},
        {QStringLiteral("app_type"), app.native ? 1 : 0},
        {QStringLiteral("app_url"), app.native ? QStringLiteral("demomap://open") : QString()},
    };
    return entry;
}

QJsonObject requestBody(const RecordedRequest &request)
{
    return request.jsonBody();
}

// Gives a member as text whether the client sent a number or a string: 20 becomes "20". A missing
// member, a bool or an object gives an empty string.
QString memberText(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

QJsonObject fileState(const Upload &upload, const QString &hashCode)
{
    // Finished needs a declared size and at least that many bytes held. With fileSize 1000 and
    // 1000 bytes it is true; with fileSize 0 it stays false whatever arrives.
    const bool finished = upload.fileSize > 0 && quint64(upload.bytes.size()) >= upload.fileSize;
    // range is the count of bytes already held, which the client resumes from; blocksize is fixed.
    QJsonObject data{
        {QStringLiteral("blocksize"), 2097152},
        {QStringLiteral("createtime"), upload.createTime},
        {QStringLiteral("id"), upload.fileId},
        {QStringLiteral("inerpath"), QStringLiteral("upload/%1").arg(hashCode)},
        {QStringLiteral("isfinished"), finished},
        {QStringLiteral("range"), qint64(upload.bytes.size())},
    };
    return data;
}

void loadCatalogueAnswers(TestPlatform &platform)
{
    platform.setHandler(servicePath(QStringLiteral("category/appnameV3.do")), [](const RecordedRequest &r) {
        const QJsonObject body = requestBody(r);
        // The app sends the running count of the entries it received: the
        // page it asks for is that count in whole pages.
        const int pageSize = std::max(1, memberText(body, "pageSize").toInt());
        // Example: pageSize 10 and pageNo 20 give page 2, so entries 20 to 29 of the offered list.
        // A zero or negative pageSize counts as 1, and a negative pageNo as 0.
        const int pageNo = std::max(0, memberText(body, "pageNo").toInt()) / pageSize;
        // The catalogue pages leave out the apps the device already holds.
        QStringList held;
        for (const QJsonValue &installed : body.value(QStringLiteral("appIdVersion")).toArray())
            held << memberText(installed.toObject(), "appId");
        // Paging runs over the apps that are not held, so offsets count offered apps only.
        QList<const CatalogueApp *> offered;
        for (const CatalogueApp &app : kCatalogueApps)
            if (!held.contains(QLatin1String(app.appId)))
                offered << &app;
        QJsonArray page;
        const int first = pageNo * pageSize;
        // A page past the end comes back empty rather than as an error.
        for (int i = first; i < int(offered.size()) && i < first + pageSize; ++i)
            page.append(entryOf(*offered.at(i)));
        // An update offer for every installed app whose version is not the catalogue's.
        QJsonArray offers;
        for (const QJsonValue &installed : body.value(QStringLiteral("appIdVersion")).toArray()) {
            const QJsonObject item = installed.toObject();
            // Apps the catalogue does not list get no offer. A missing appVersion reads as empty,
            // so it differs from the catalogue version and does get an offer.
            const CatalogueApp *app = findApp(memberText(item, "appId"));
            if (app && memberText(item, "appVersion") != QLatin1String(app->version))
                offers.append(entryOf(*app));
        }
        // The page goes out as data, and the update offers beside it as refData.
        return Answer::json(QJsonObject{{QStringLiteral("succ"), true},
                                        {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), "000000"},
                                                                               {QStringLiteral("msg"), QString()},
                                                                               {QStringLiteral("data"), page},
                                                                               {QStringLiteral("refData"), offers}}}});
    });

    platform.setHandler(servicePath(QStringLiteral("category/appsearch.do")), [](const RecordedRequest &r) {
        // An empty search text finds nothing. Otherwise a case-sensitive substring of the name or
        // the id matches.
        const QString text = memberText(requestBody(r), "searchString");
        QJsonArray hits;
        for (const CatalogueApp &app : kCatalogueApps)
            if (!text.isEmpty() &&
                (QString::fromUtf8(app.appName).contains(text) || QLatin1String(app.appId).contains(text)))
                hits.append(entryOf(app));
        return Answer::envelope(hits);
    });

    platform.setHandler(servicePath(QStringLiteral("category/detailV2.do")), [](const RecordedRequest &r) {
        // This request names the member "appid" in lower case, unlike the list's "appId".
        const CatalogueApp *app = findApp(memberText(requestBody(r), "appid"));
        if (!app)
            return Answer::failure(QStringLiteral("100002"), QStringLiteral("应用不存在"));
        QJsonObject entry = entryOf(*app);
        entry.insert(QStringLiteral("islogin"), 0);
        entry.insert(QStringLiteral("introduce"),
                     QJsonArray{QString::fromUtf8(app->summary), QStringLiteral("本应用为演示数据。")});
        return Answer::envelope(entry);
    });

    // The bill app is every user's default; the other web apps of the web
    // home page's tiles are synchronised, so that the page's first call
    // records each of them in the app table.
    platform.setHandler(servicePath(QStringLiteral("app/defaultDownLoadApp.do")), [](const RecordedRequest &) {
        // Entry 0 is the bill app and entries 1 to 3 are the other web apps; the native app at
        // index 4 is not in this list.
        QJsonObject bill = entryOf(kCatalogueApps[0]);
        bill.insert(QStringLiteral("isDefault"), 1);
        bill.insert(QStringLiteral("isDownLoad"), 0);
        QJsonArray list{bill};
        for (int i : {1, 2, 3}) {
            QJsonObject synchronised = entryOf(kCatalogueApps[i]);
            synchronised.insert(QStringLiteral("isDefault"), 0);
            synchronised.insert(QStringLiteral("isDownLoad"), 1);
            list.append(synchronised);
        }
        return Answer::envelope(list);
    });

    // Icons are rendered once, as fixed answers, when the catalogue loads.
    for (const CatalogueApp &app : kCatalogueApps)
        platform.setAnswer(iconPath(app), Answer{200, "image/png", {}, iconPng(app)});
}

void loadDesktopAnswers(TestPlatform &platform, State *state)
{
    // With a data folder the saved strips outlast the platform, as the app
    // reads its strip when it starts.
    QPointer<TestPlatform> owner(&platform);
    // The QPointer gives an empty path once the platform is destroyed, and the path is also empty
    // without a data folder; an empty path skips the file.
    const auto desktopsFile = [owner] {
        return owner && !owner->dataFolder().isEmpty() ? owner->dataFolder() + QStringLiteral("/desktops.json")
                                                       : QString();
    };
    // Kept strips are merged into State. Members that are not arrays are skipped, and an
    // unreadable or malformed file adds nothing.
    if (const QString path = desktopsFile(); !path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
                if (it.value().isArray())
                    state->desktops.insert(it.key(), it.value().toArray());
        }
    }

    // Saved strips by name code; before any save, the bill and notice apps.
    // An app the catalogue does not list (one installed from a file) keeps
    // what was saved of it.
    platform.setHandler(servicePath(QStringLiteral("app/getDesktopInfo.do")), [state](const RecordedRequest &r) {
        const QString nameCode = memberText(requestBody(r), "namecode");
        QJsonArray saved = state->desktops.value(nameCode);
        // An empty saved strip still counts as saved; only a name code that was never saved gets
        // the defaults.
        if (!state->desktops.contains(nameCode)) {
            // The demo account starts with five apps, a guest with two.
            const QList<int> picks =
                nameCode == QLatin1String(kDemoNameCode) ? QList<int>{0, 3, 2, 4, 1} : QList<int>{0, 1};
            for (int i : picks)
                saved.append(QJsonObject{
                    {QStringLiteral("type"), 1},
                    {QStringLiteral("appInfo"), QJsonObject{{QStringLiteral("appId"), kCatalogueApps[i].appId}}}});
        }
        QJsonArray strip;
        // Each item is rebuilt. A catalogue app gets its current entry, an unlisted app keeps its
        // saved appInfo, and an item without an appId is dropped.
        for (const QJsonValue &item : saved) {
            const QJsonObject entry = item.toObject();
            const QJsonObject info = entry.value(QStringLiteral("appInfo")).toObject();
            const QString appId = memberText(info, "appId");
            if (appId.isEmpty())
                continue;
            const CatalogueApp *app = findApp(appId);
            // Reading through QVariant turns both 1 and "1" into 1; a missing type becomes 0.
            strip.append(QJsonObject{{QStringLiteral("type"), entry.value(QStringLiteral("type")).toVariant().toInt()},
                                     {QStringLiteral("appInfo"), app ? entryOf(*app) : info}});
        }
        return Answer::envelope(QJsonObject{{QStringLiteral("desktopInfo"), strip}});
    });

    platform.setHandler(
        servicePath(QStringLiteral("app/synDesktopInfo.do")), [state, desktopsFile](const RecordedRequest &r) {
            const QJsonObject body = requestBody(r);
            const QJsonValue strip = body.value(QStringLiteral("desktopInfo"));
            // A strip that is not an array is refused before any state changes.
            if (!strip.isArray())
                return Answer::failure(QStringLiteral("100005"), QStringLiteral("桌面数据格式错误"));
            // The strip is stored exactly as sent; the rebuilding happens only on read. A missing
            // namecode saves under the empty key.
            state->desktops.insert(memberText(body, "namecode"), strip.toArray());
            if (const QString path = desktopsFile(); !path.isEmpty()) {
                QJsonObject kept;
                for (auto it = state->desktops.constBegin(); it != state->desktops.constEnd(); ++it)
                    kept.insert(it.key(), it.value());
                // QSaveFile replaces the file only on commit, so a failed write leaves the old
                // file in place. The in-memory strip is already stored even when this answers 500.
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(kept).toJson()) < 0 || !file.commit())
                    return Answer::raw(500, "cannot keep the strip\n");
            }
            return Answer::envelope(QJsonObject());
        });

    platform.setAnswer(
        servicePath(QStringLiteral("advertisement/indexAdvertisement.do")),
        Answer::envelope(QJsonArray{QStringLiteral("advertisement_1"), QStringLiteral("advertisement_2")}));

    // The app's own version, until kAppVersionPath offers a newer one (an
    // answer, not a handler, so that a test's own answer still replaces it).
    const auto versionAnswer = [](const QString &offered, const QString &page) {
        // With no offer, the answer is version 1.0.0 with the up-to-date text; isUpdate is 1 in
        // both cases.
        const QString version = offered.isEmpty() ? QStringLiteral("1.0.0") : offered;
        return Answer::envelope(
            QJsonObject{{QStringLiteral("version"), version},
                        {QStringLiteral("versionName"), version},
                        {QStringLiteral("path"), page},
                        {QStringLiteral("updateDesc"),
                         offered.isEmpty() ? QStringLiteral("已是最新版本") : QStringLiteral("新版本修复了已知问题。")},
                        {QStringLiteral("isUpdate"), 1}});
    };
    const QString versionPath = servicePath(QStringLiteral("app/getAppVersion.do"));
    // Starts as the no-offer answer; each request to kAppVersionPath replaces it.
    platform.setAnswer(versionPath, versionAnswer(QString(), QString()));
    platform.setHandler(
        QLatin1String(kAppVersionPath), [&platform, versionPath, versionAnswer](const RecordedRequest &request) {
            const QUrlQuery query(request.query);
            const QString version = query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded);
            const QString page = query.queryItemValue(QStringLiteral("page"), QUrl::FullyDecoded);
            // Example: "version=2.0.0&page=..." makes the version check answer 2.0.0 with that
            // page, and an empty version brings back the 1.0.0 answer.
            platform.setAnswer(versionPath, versionAnswer(version, page));
            return Answer::json(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("page"), page}});
        });
}

void loadUploadAnswers(TestPlatform &platform, State *state)
{
    // Whole files: the answer is the stored file's id, outside any envelope.
    platform.setHandler(servicePath(QStringLiteral("category/upload.do")), [state](const RecordedRequest &r) {
        const std::optional<QByteArray> file = formPart(r, "ipk");
        if (!file)
            return Answer::raw(400, "no file part \"ipk\"\n");
        // The counter is shared with savefileinfo.do, so the first whole file is file-1 only if no
        // resumable upload has registered first.
        const QString id = QStringLiteral("file-%1").arg(state->nextFileId++);
        state->storedFiles.insert(id, *file);
        return Answer::json(QJsonObject{{QStringLiteral("id"), id}});
    });

    // Document pictures by file id: "doc-1" has two pages, "doc-empty" none,
    // any other id is unknown.
    platform.setHandler(servicePath(QStringLiteral("file/queryOfficeById.do")), [](const RecordedRequest &r) {
        const QString fileId = memberText(requestBody(r), "fileId");
        QJsonArray pictures;
        if (fileId == QLatin1String("doc-1"))
            for (const char *page : {"office/doc-1/1.png", "office/doc-1/2.png"})
                pictures.append(QJsonObject{{QStringLiteral("path"), QLatin1String(page)}});
        else if (fileId != QLatin1String("doc-empty"))
            return Answer::failure(QStringLiteral("100011"), QStringLiteral("文件不存在"));
        // "doc-empty" gets an empty list, not an error.
        return Answer::envelope(QJsonObject{{QStringLiteral("downLoadPath"), pictures}});
    });

    // The document's pages, as the download server gives them.
    for (int page = 1; page <= 2; ++page) {
        QImage picture(300, 420, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(0, 0x83, 0x8f), 3));
        painter.drawRect(10, 10, 280, 400);
        // Lines of "text" and one block per page number: the platform runs
        // without a GUI, so no fonts.
        for (int line = 0; line < 8; ++line)
            painter.fillRect(40, 60 + line * 36, line % 3 == 2 ? 150 : 220, 12, QColor(0xc8, 0xd0, 0xd8));
        // Page 1 gets one block and page 2 gets two, so the two pictures differ.
        for (int block = 0; block < page; ++block)
            painter.fillRect(40 + block * 40, 360, 28, 28, QColor(0, 0x83, 0x8f));
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // Only doc-1's two pages are served, at the paths that queryOfficeById.do lists.
        platform.setAnswer(QStringLiteral("/zurodirform-web/office/doc-1/%1.png").arg(page),
                           Answer{200, "image/png", {}, png});
    }

    platform.setAnswer(servicePath(QStringLiteral("category/feedbackinfo.do")),
                       Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));

    platform.setHandler(servicePath(QStringLiteral("category/savefileinfo.do")), [state](const RecordedRequest &r) {
        const QJsonObject body = requestBody(r);
        const QString hashCode = memberText(body, "hashcode");
        if (hashCode.isEmpty())
            return Answer::failure(QStringLiteral("100006"), QStringLiteral("缺少文件标识"));
        // The file's MD5 in 32 upper-case hexadecimal digits, nothing else.
        static const QRegularExpression kHashForm(QStringLiteral("^[0-9A-F]{32}$"));
        // A hash code in lower case or with 31 digits is refused with 100010.
        if (!kHashForm.match(hashCode).hasMatch())
            return Answer::failure(QStringLiteral("100010"), QStringLiteral("文件标识格式错误"));
        // Registering again for a known hash keeps the first size, name, time and id and only
        // reports progress; this is how a client learns where to resume.
        if (!state->uploads.contains(hashCode)) {
            Upload upload;
            // Text that is not a number gives 0, so such an upload never finishes.
            upload.fileSize = memberText(body, "filesize").toULongLong();
            upload.fileName = memberText(body, "filename");
            upload.createTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            upload.fileId = QStringLiteral("block-%1").arg(state->nextFileId++);
            state->uploads.insert(hashCode, upload);
        }
        return Answer::envelope(fileState(state->uploads.value(hashCode), hashCode));
    });

    // A chunk goes in at its range; a range past the bytes held is refused.
    platform.setHandler(servicePath(QStringLiteral("category/saveblock.do")), [state](const RecordedRequest &r) {
        // The hash code and range come from headers here, not from the form body.
        const QString hashCode = QString::fromUtf8(r.header("hashcode"));
        auto upload = state->uploads.find(hashCode);
        if (upload == state->uploads.end())
            return Answer::failure(QStringLiteral("100007"), QStringLiteral("未登记的文件"));
        bool ok = false;
        const qulonglong range = r.header("range").toULongLong(&ok);
        // A range past the held bytes would leave a gap, so it is refused. A range equal to the
        // held size appends.
        if (!ok || range > quint64(upload->bytes.size()))
            return Answer::failure(QStringLiteral("100008"), QStringLiteral("分片位置错误"));
        const std::optional<QByteArray> chunk = formPart(r, "ipk");
        if (!chunk)
            return Answer::failure(QStringLiteral("100009"), QStringLiteral("缺少文件块"));
        // Bytes past range are dropped before the chunk is appended. Example: with 100 held, range
        // 60 and a 50-byte chunk leave 110 bytes.
        const QByteArray held = upload->bytes.left(qsizetype(range)) + *chunk;
        // Once the held bytes reach the declared size, their MD5 in upper-case hex must equal the
        // hash code; on a mismatch nothing is kept.
        if (upload->fileSize > 0 && quint64(held.size()) >= upload->fileSize &&
            QCryptographicHash::hash(held, QCryptographicHash::Md5).toHex().toUpper() != hashCode.toLatin1())
            return Answer::failure(QStringLiteral("100011"), QStringLiteral("文件校验失败"));
        upload->bytes = held;
        QJsonObject data = fileState(*upload, hashCode);
        if (data.value(QStringLiteral("isfinished")).toBool())
            data.insert(QStringLiteral("filecode"), QStringLiteral("FC-%1").arg(hashCode.left(8)));
        return Answer::envelope(data);
    });
}

} // namespace

std::optional<QByteArray> formPart(const RecordedRequest &request, const QByteArray &name, QByteArray *partHead)
{
    const QByteArray type = request.header("Content-Type");
    // "boundary=" is 9 characters long, hence the offset in the next line.
    const int at = type.indexOf("boundary=");
    if (at < 0)
        return std::nullopt;
    QByteArray boundary = type.mid(at + 9).trimmed();
    // Strips surrounding quotes, which the Content-Type may put around the boundary.
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() > 1)
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype from = request.body.indexOf(delimiter);
    while (from >= 0) {
        // Skips the delimiter and the CRLF after it to reach the part's head lines.
        const qsizetype headStart = from + delimiter.size() + 2;
        const qsizetype headEnd = request.body.indexOf("\r\n\r\n", headStart);
        // A part ends at the CRLF before the next delimiter, so its content excludes that CRLF.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, headStart);
        // A head with no blank line, no delimiter after it, or a blank line past the next
        // delimiter ends the search with none.
        if (headEnd < 0 || next < 0 || headEnd > next)
            return std::nullopt;
        const QByteArray head = request.body.mid(headStart, headEnd - headStart);
        // The name is matched with its quotes, so "ipk" matches name="ipk" but not name="ipk2".
        if (head.contains("name=\"" + name + "\"")) {
            if (partHead)
                *partHead = head;
            // The + 4 skips the blank line between head and content.
            return request.body.mid(headEnd + 4, next - headEnd - 4);
        }
        // Resumes at the next delimiter, past the CRLF in front of it.
        from = next + 2;
    }
    return std::nullopt;
}

void loadCatalogue(TestPlatform &platform)
{
    State *state = stateOf(platform);
    // State is created only once per platform. A second call keeps uploads, strips and the id
    // counter, and only sets the answers again; the platform owns State as its child.
    if (!state) {
        state = new State(&platform);
        state->setObjectName(QLatin1String(kStateName));
    }
    loadCatalogueAnswers(platform);
    loadDesktopAnswers(platform, state);
    loadUploadAnswers(platform, state);
}

QString catalogueVersion(const QString &appId)
{
    const CatalogueApp *app = findApp(appId);
    return app ? QLatin1String(app->version) : QString();
}

QString catalogueName(const QString &appId)
{
    const CatalogueApp *app = findApp(appId);
    return app ? QString::fromUtf8(app->appName) : QString();
}

QString catalogueSummary(const QString &appId)
{
    const CatalogueApp *app = findApp(appId);
    return app ? QString::fromUtf8(app->summary) : QString();
}

QByteArray uploadedBytes(const TestPlatform &platform, const QString &hashCode)
{
    // Empty when no State exists yet and also for an unknown hash code.
    const State *state = stateOf(platform);
    return state ? state->uploads.value(hashCode).bytes : QByteArray();
}

} // namespace testplatform::DemoData

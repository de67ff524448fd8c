// App catalogue, desktop and version requests against the test platform: how
// answers merge with the app table, and what the demo catalogue serves.

#include "NetFixture.h"

#include "DemoData.h"
#include "KZAppOperations.h"
#include "KZExpressAppOperation.h"
#include "KZHttpRequest.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using testplatform::Answer;

// Service path of the paged app list; the merge tests and the demo page test both answer it and
// read its requests through servicePath(kAppList).
const QString kAppList = QStringLiteral("category/appnameV3.do");

// The nodes with the download, upload and web roots the catalogue uses.
class CatalogueTest : public PlatformTest {
protected:
    // Points the download root at the test platform, so relative icon and package paths in answers
    // resolve to it, and clears nameCode so a value set by one test (the demo tests set it) does
    // not carry into the next.
    void SetUp() override
    {
        // The base setup runs first; the download root set below is built from platform.host().
        PlatformTest::SetUp();
        GlobalData &state = GlobalData::shareInstance();
        state.qnServerCode.downloadUrl = downloadRoot();
        state.nameCode = QString();
    }
    void TearDown() override
    {
        // Cleared again here as well as in SetUp, because the demo tests set nameCode on the
        // shared GlobalData instance.
        GlobalData::shareInstance().nameCode = QString();
        PlatformTest::TearDown();
    }
    QString downloadRoot() const { return QStringLiteral("https://%1/zurodirform-web/").arg(platform.host()); }

    // Inserts one row into the app table; the name defaults to the id. A failed insert ends only
    // this helper and not the calling test, since ASSERT_* returns from the function it is in.
    static void install(const QString &appId, qint32 state, const QString &version, bool hasUpdate = false,
                        const QString &name = QString())
    {
        KZAppModel app;
        app.appId = appId;
        app.appName = name.isEmpty() ? appId : name;
        app.state = state;
        app.version = version;
        app.isHasUpdateMsg = hasUpdate;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    }
};

// Builds one catalogue record as the platform sends it. The hash is upper case "ABCDEF" so the
// merge test can check that not-installed records carry it lower-cased. The path is
// "download/<id>.zip", and iconurl is added only when an icon is given, so records without one
// test the no-icon path.
QJsonObject entry(const QString &appId, const QString &version, const QString &icon = QString())
{
    QJsonObject e{{QStringLiteral("appId"), appId},
                  {QStringLiteral("appName"), appId + QStringLiteral("-name")},
                  {QStringLiteral("version"), version},
                  {QStringLiteral("hash_value"), QStringLiteral("ABCDEF")},
                  {QStringLiteral("path"), QStringLiteral("download/%1.zip").arg(appId)}};
    if (!icon.isEmpty())
        e.insert(QStringLiteral("iconurl"), icon);
    return e;
}

// What one merged record must show; icon "root:" stands for the download root.
struct Row {
    QString appId;
    // Compared with KZAppModel::state; the rows use 0, 2 and 3, and only the row whose state
    // equals KZAppStateUpdatable must have isHasUpdateMsg set.
    qint32 state;
    QString version;
    // The version the catalogue offers; set only for records taken from the page, empty for rows
    // that come from the table.
    QString newerVersion;
    // Empty means the icon is not checked; a "root:" prefix is replaced by the download root both
    // in the answer and in the check.
    QString icon;
};

struct MergeCase {
    const char *name;
    // Each pair is inserted before the request, and the same pairs, in the same order, must appear
    // as the request's appIdVersion list.
    QList<QPair<QString, QString>> installed = {}; // id, version (state 2)
    // Adds an extra installed row whose id is "webview-id" and whose name is "webview"; it never
    // appears in the request's version list.
    bool webviewInstalled;
    // Undefined leaves the refData key out of the answer entirely, which is different from sending
    // an empty array.
    QJsonValue refData;
    // The page of the answer; a non-array value checks that data which is not a list still keeps
    // the installed rows.
    QJsonValue data;
    // The merged list in order; when left empty, the answer must be an empty list.
    QList<Row> expected = {};
};

// Cases print as their names.
void PrintTo(const MergeCase &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<MergeCase> mergeCases()
{
    // The page lists C, D and A with the three icon forms: a relative path that the merge must
    // prefix with the download root, an absolute URL that must pass through unchanged, and one
    // already spelled with "root:".
    const QJsonArray page{entry("C", "3.0", "icons/C.png"), entry("D", "4.0", "https://cdn.example.org/D.png"),
                          entry("A", "2.0", "root:icons/A.png")};
    // The first case traces the order: the offer for installed A comes first, with its offered
    // version 2.0; then B, which has no offer, from the table; then the page as sent, including A
    // again as a not-installed record with newerVersion 2.0. An offer for an app that is not
    // installed (X) is dropped, and a non-list page with no refData leaves only the table rows.
    return {
        {.name = "OfferThenInstalledThenPage",
         .installed = {{"A", "1.0"}, {"B", "1.0"}},
         .webviewInstalled = false,
         .refData = QJsonArray{entry("A", "2.0")},
         .data = page,
         .expected = {{"A", 3, "2.0", "", ""},
                      {"B", 2, "1.0", "", ""},
                      {"C", 0, "", "3.0", "root:icons/C.png"},
                      {"D", 0, "", "4.0", "https://cdn.example.org/D.png"},
                      {"A", 0, "", "2.0", "root:icons/A.png"}}},
        {.name = "OfferForAppNotInstalledIsDropped",
         .installed = {{"B", "1.0"}},
         .webviewInstalled = false,
         .refData = QJsonArray{entry("X", "9.0")},
         .data = QJsonArray(),
         .expected = {{"B", 2, "1.0", "", ""}}},
        {.name = "WebviewIsNeitherListedNorOffered",
         .installed = {{"B", "1.0"}},
         .webviewInstalled = true,
         .refData = QJsonArray{entry("webview", "2.0")},
         .data = QJsonArray{entry("C", "3.0")},
         .expected = {{"B", 2, "1.0", "", ""}, {"C", 0, "", "3.0", ""}}},
        {.name = "NonListDataKeepsInstalled",
         .installed = {{"A", "1.0"}},
         .webviewInstalled = false,
         .refData = QJsonValue(QJsonValue::Undefined),
         .data = QStringLiteral("oops"),
         .expected = {{"A", 2, "1.0", "", ""}}},
        {.name = "NothingAtAll", .webviewInstalled = false, .refData = QJsonArray(), .data = QJsonArray()},
    };
}

// One test instance per MergeCase, with the catalogue fixture's download root and cleared
// nameCode.
class AppListMerge : public CatalogueTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(AppListMerge, ListsOffersInstalledAppsAndThePage)
{
    const MergeCase &c = GetParam();
    for (const auto &[id, version] : c.installed)
        install(id, KZAppStateInstalled, version);
    // The offer in that case names "webview", which matches this row's name and not its id; the
    // expected rows show the row neither listed nor offered.
    if (c.webviewInstalled)
        install(QStringLiteral("webview-id"), KZAppStateInstalled, QStringLiteral("1.0"), false,
                QStringLiteral("webview"));
    const QString root = downloadRoot();
    // Rewrites "root:" icons in each record of an array; "root:icons/A.png" becomes root +
    // "icons/A.png", since mid(5) drops the five characters of the prefix. A non-array value is
    // returned as it was, because toArray() then yields an empty list.
    auto resolve = [&root](QJsonValue value) {
        QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject object = list.at(i).toObject();
            const QString icon = object.value(QStringLiteral("iconurl")).toString();
            if (icon.startsWith(QStringLiteral("root:")))
                object.insert(QStringLiteral("iconurl"), root + icon.mid(5));
            list.replace(i, object);
        }
        return value.isArray() ? QJsonValue(list) : value;
    };
    // "000000" is the result code the client treats as success here; refData is added only when
    // the case defines it.
    QJsonObject result{{QStringLiteral("code"), QStringLiteral("000000")}, {QStringLiteral("data"), resolve(c.data)}};
    if (!c.refData.isUndefined())
        result.insert(QStringLiteral("refData"), c.refData);
    platform.setAnswer(servicePath(kAppList),
                       Answer::json(QJsonObject{{QStringLiteral("succ"), true}, {QStringLiteral("result"), result}}));

    // Built only from the installed pairs, so the equality check below also shows that the webview
    // row is left out of the request.
    QJsonArray versions;
    for (const auto &[id, version] : c.installed)
        versions.append(QJsonObject{{QStringLiteral("appId"), id}, {QStringLiteral("appVersion"), version}});
    DataSpy<QList<KZAppModel>> apps;
    // The rows come from one read of the table, and the merge works from these rows; the next test
    // shows the answer is built from them and not from a fresh read.
    KZHttpRequest::getAppListWithBlock(apps.callback(), kAppList, QStringLiteral("01020304"), 2, 10, 0,
                                       KZAppOperations::queryAllAppStates());
    ASSERT_TRUE(apps.wait());
    ASSERT_TRUE(apps.ok());
    const std::optional<QList<KZAppModel>> list = apps.data();
    ASSERT_TRUE(list);

    // Every paging field is sent as a string: pageNo 2 goes out as "2", and flag is always "1".
    const QJsonObject sent = platform.requests(servicePath(kAppList)).first().jsonBody();
    EXPECT_EQ(sent.value(QStringLiteral("typeid")).toString(), QStringLiteral("01020304"));
    EXPECT_EQ(sent.value(QStringLiteral("pageNo")).toString(), QStringLiteral("2"));
    EXPECT_EQ(sent.value(QStringLiteral("flag")).toString(), QStringLiteral("1"));
    EXPECT_EQ(sent.value(QStringLiteral("appIdVersion")).toArray(), versions);

    ASSERT_EQ(list->size(), c.expected.size());
    for (qsizetype i = 0; i < list->size(); ++i) {
        const KZAppModel &app = list->at(i);
        const Row &row = c.expected.at(i);
        // Names the index in failure output, so a mismatch points to the row of the expected list.
        SCOPED_TRACE(i);
        EXPECT_EQ(app.appId, row.appId);
        EXPECT_EQ(app.state, row.state);
        EXPECT_EQ(app.version, row.version);
        EXPECT_EQ(app.newerVersion, row.newerVersion);
        // The flag must be set exactly for updatable rows and cleared for all others, including
        // offers and page records.
        EXPECT_EQ(app.isHasUpdateMsg, row.state == KZAppStateUpdatable);
        // Page records carry user type 102 and the hash lower-cased from the "ABCDEF" that entry()
        // sends.
        if (row.state == KZAppStateNotInstalled) {
            EXPECT_EQ(app.appUserType, 102);
            EXPECT_EQ(app.apphash, QStringLiteral("abcdef"));
        }
        if (!row.icon.isEmpty()) {
            // Expands "root:" the same way resolve() does, so both sides compare the same full
            // URL.
            const QString icon = row.icon.startsWith(QStringLiteral("root:")) ? root + row.icon.mid(5) : row.icon;
            EXPECT_EQ(app.appIcon, icon);
        }
    }
    // The merge reads the table; it never writes it.
    for (const auto &[id, version] : c.installed)
        EXPECT_EQ(KZAppOperations::queryApp(id)->state, KZAppStateInstalled);
}

// ValuesIn copies the vector that mergeCases() builds, and each copy becomes one named test
// instance.
INSTANTIATE_TEST_SUITE_P(Cases, AppListMerge, ::testing::ValuesIn(mergeCases()), TestKit::RowName());

// The list's body is written from the rows as text: byte for byte what Qt's
// writer makes of the same object, escapes included.
TEST(AppListBody, IsWhatQJsonDocumentWritesOfTheSameObject)
{
    // An empty list, an empty version, and text that needs JSON escapes: quote, backslash, slash,
    // control characters, DEL, non-ASCII text, a character outside the basic plane and U+2028.
    const QList<QList<KZAppRowState>> cases = {
        {},
        {{QStringLiteral("demo.webapp.bill"), QStringLiteral("1.0.2")}, {QStringLiteral("b"), QString()}},
        {{QStringLiteral("q\"uote\\back/slash"), QStringLiteral("\t\n\r\b\f\x01\x1f\x7f")},
         {QStringLiteral("电费查询"), QStringLiteral("😀 \u2028\u00e9")},
         {QStringLiteral("</script>"), QStringLiteral("'&<>")}},
    };
    for (const QList<KZAppRowState> &rows : cases) {
        QJsonArray versions;
        for (const KZAppRowState &row : rows)
            versions.append(
                QJsonObject{{QStringLiteral("appId"), row.appId}, {QStringLiteral("appVersion"), row.version}});
        // The type text is escaped too, so one of the two types carries a quote.
        for (const QString &type : {QStringLiteral("allapp"), QStringLiteral("0102\"0304")}) {
            // QJsonObject keeps its keys sorted, so the compact text lists appIdVersion, flag,
            // pageNo, pageSize, typeid and userType in that order, and appListBody must write them
            // in that order as well.
            const QJsonObject parameters{
                {QStringLiteral("typeid"), type},
                {QStringLiteral("pageNo"), QStringLiteral("12")},
                {QStringLiteral("pageSize"), QStringLiteral("10")},
                {QStringLiteral("userType"), QStringLiteral("1")},
                {QStringLiteral("flag"), QStringLiteral("1")},
                {QStringLiteral("appIdVersion"), versions},
            };
            // Page 12 and size 10 must come out as the strings "12" and "10"; comparing
            // std::string prints both texts in full when they differ.
            EXPECT_EQ(KZHttpRequest::appListBody(type, 12, 10, rows).toStdString(),
                      QJsonDocument(parameters).toJson(QJsonDocument::Compact).toStdString());
        }
    }
}

// One read of the installed apps serves the request and its answer: the
// answer lists the rows the request named, not the table read again.
TEST_F(CatalogueTest, AppListAnswerListsTheRowsTheRequestNamed)
{
    // The table holds "stored", while the request is given only "named"; with an empty page the
    // answer can list only what the request named.
    install(QStringLiteral("stored"), KZAppStateInstalled, QStringLiteral("1.0"));
    platform.setAnswer(servicePath(kAppList),
                       Answer::json(QJsonObject{
                           {QStringLiteral("succ"), true},
                           {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                                                  {QStringLiteral("data"), QJsonArray()}}}}));
    DataSpy<QList<KZAppModel>> apps;
    KZHttpRequest::getAppListWithBlock(apps.callback(), kAppList, QStringLiteral("allapp"), 0, 10, 0,
                                       {{QStringLiteral("named"), QStringLiteral("2.0"), KZAppStateUpdatable, true}});
    ASSERT_TRUE(apps.wait());
    const std::optional<QList<KZAppModel>> list = apps.data();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    EXPECT_EQ(list->first().appId, QStringLiteral("named"));
    EXPECT_EQ(list->first().version, QStringLiteral("2.0"));
    EXPECT_EQ(list->first().state, KZAppStateUpdatable);
    EXPECT_TRUE(list->first().isHasUpdateMsg);
}

TEST_F(CatalogueTest, SearchPutsStaleDownloadsBackInTheTable)
{
    // The update flag is what makes this stale download come back as state 3, where the other
    // stale row comes back as 0.
    install(QStringLiteral("stale-update"), KZAppStateDownloading, QStringLiteral("1.0"), true);
    install(QStringLiteral("stale-new"), KZAppStateDownloading, QStringLiteral("1.0"), false);
    install(QStringLiteral("installed"), KZAppStateInstalled, QStringLiteral("1.5"));
    const QString path = QStringLiteral("category/appsearch.do");
    platform.setAnswer(servicePath(path),
                       Answer::envelope(QJsonArray{entry("stale-update", "2.0"), entry("stale-new", "2.0"),
                                                   entry("installed", "2.0"), entry("new", "2.0")}));
    DataSpy<QList<KZAppModel>> hits;
    // The search text is sent unchanged as the JSON field searchString.
    KZHttpRequest::searchAppWithBlock(hits.callback(), path, QStringLiteral("电费"));
    ASSERT_TRUE(hits.wait());
    const std::optional<QList<KZAppModel>> list = hits.data();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 4);
    // Each stored row must hold the same state as its hit afterwards, so the stale downloads are
    // written back into the table; "new" has no stored row, so queryApp gives nothing and the
    // inner check is skipped.
    const QList<QPair<QString, qint32>> expected{{"stale-update", 3}, {"stale-new", 0}, {"installed", 2}, {"new", 0}};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list->at(i).appId, expected[i].first);
        EXPECT_EQ(list->at(i).state, expected[i].second);
        if (auto stored = KZAppOperations::queryApp(expected[i].first)) {
            EXPECT_EQ(stored->state, expected[i].second);
        }
    }
    EXPECT_EQ(list->at(2).version, QStringLiteral("1.5")); // the stored version, not the hit's
    EXPECT_EQ(platform.requests(servicePath(path)).first().jsonBody().value(QStringLiteral("searchString")),
              QStringLiteral("电费"));
}

TEST_F(CatalogueTest, DefaultAppsAlwaysListedSynchronisedOnlyWhenNotInstalled)
{
    install(QStringLiteral("default-installed"), KZAppStateInstalled, QStringLiteral("1.0"));
    install(QStringLiteral("sync-installed"), KZAppStateInstalled, QStringLiteral("1.0"));
    const QString path = QStringLiteral("app/defaultDownLoadApp.do");
    // isDefault goes out as a number and isDownLoad as a string, as the client must read both
    // forms.
    auto with = [](QJsonObject e, int isDefault, int isDownLoad) {
        e.insert(QStringLiteral("isDefault"), isDefault);
        e.insert(QStringLiteral("isDownLoad"), QString::number(isDownLoad));
        return e;
    };
    // A default app is listed even though it is installed, and comes back with isDefaultApp 1 and
    // state 0. A synchronised app is listed only when it is not installed, with isDefaultApp 2 and
    // the download root put in front of its path. A record that is neither is dropped.
    platform.setAnswer(servicePath(path), Answer::envelope(QJsonArray{with(entry("default-installed", "1.0"), 1, 0),
                                                                      with(entry("sync-installed", "1.0"), 0, 1),
                                                                      with(entry("sync-new", "1.0"), 0, 1),
                                                                      with(entry("neither", "1.0"), 0, 0)}));
    DataSpy<QList<KZAppModel>> apps;
    KZHttpRequest::getDefaultAndSynchronousAppWithBlock(apps.callback(), path,
                                                        QJsonObject{{QStringLiteral("userType"), QStringLiteral("1")}});
    ASSERT_TRUE(apps.wait());
    const std::optional<QList<KZAppModel>> list = apps.data();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).appId, QStringLiteral("default-installed"));
    EXPECT_EQ(list->at(0).isDefaultApp, 1);
    EXPECT_EQ(list->at(0).state, 0);
    EXPECT_EQ(list->at(1).appId, QStringLiteral("sync-new"));
    EXPECT_EQ(list->at(1).isDefaultApp, 2);
    EXPECT_EQ(list->at(1).downloadUrl, downloadRoot() + QStringLiteral("download/sync-new.zip"));

    // Data that is not a list fails without a message.
    platform.setAnswer(servicePath(path), Answer::envelope(QJsonObject()));
    DataSpy<QList<KZAppModel>> notAList;
    // nullopt sends the request without parameters.
    KZHttpRequest::getDefaultAndSynchronousAppWithBlock(notAList.callback(), path, std::nullopt);
    ASSERT_TRUE(notAList.wait());
    EXPECT_FALSE(notAList.ok());
    // The monostate info means the failure carries no message text.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(notAList.info()));
}

TEST_F(CatalogueTest, DesktopStatesComeFromTheStripThenTheAppTable)
{
    // The table row is updatable and the strip row is downloading, so each state shows which store
    // it was read from.
    install(QStringLiteral("in-table"), KZAppStateUpdatable, QStringLiteral("1.0"));
    KZExpressAppModel onStrip;
    onStrip.userId = QStringLiteral("guest");
    onStrip.appId = QStringLiteral("on-strip");
    onStrip.state = KZAppStateDownloading;
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(onStrip));
    // Builds one desktop entry; type is given as the number 1 or as the string "2" to check both
    // forms. app_type 1 marks a native app, and only a native app's app_url ends up as
    // thirdAppLink.
    auto desk = [](const QString &id, const QJsonValue &type, bool native) {
        return QJsonObject{{QStringLiteral("type"), type},
                           {QStringLiteral("appInfo"), QJsonObject{{QStringLiteral("appId"), id},
                                                                   {QStringLiteral("appName"), id},
                                                                   {QStringLiteral("iconurl"), QStringLiteral("i.png")},
                                                                   {QStringLiteral("app_type"), native ? 1 : 0},
                                                                   {QStringLiteral("app_url"), QStringLiteral("x://")},
                                                                   {QStringLiteral("appCode"), QStringLiteral("C")}}}};
    };
    const QString path = QStringLiteral("app/getDesktopInfo.do");
    platform.setAnswer(servicePath(path),
                       Answer::envelope(QJsonObject{
                           {QStringLiteral("desktopInfo"),
                            QJsonArray{desk("on-strip", 1, false), desk("in-table", QStringLiteral("2"), true),
                                       desk("unknown", 1, false)}}}));
    DataSpy<QList<KZExpressAppModel>> desktop;
    KZHttpRequest::getDesktopInfoWithBlock(
        desktop.callback(), path,
        QJsonObject{{QStringLiteral("namecode"), QString()}, {QStringLiteral("userType"), QStringLiteral("1")}});
    ASSERT_TRUE(desktop.wait());
    const std::optional<QList<KZExpressAppModel>> list = desktop.data();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3);
    // Success carries the message "获取成功"; data that is not an object carries "获取失败".
    EXPECT_EQ(std::get<QString>(desktop.info()), QStringLiteral("获取成功"));
    // The strip state wins for an app on the strip, the table state is used next, and an app in
    // neither store is not installed.
    const qint32 states[] = {KZAppStateDownloading, KZAppStateUpdatable, KZAppStateNotInstalled};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->at(i).state, states[i]);
        EXPECT_EQ(list->at(i).userId, QStringLiteral("guest"));
        // The desktop icon stays as sent, unlike catalogue icons, which get the download root in
        // front.
        EXPECT_EQ(list->at(i).appIconUrl, QStringLiteral("i.png")); // no root in front
    }
    // The string "2" is read as the number 2.
    EXPECT_EQ(list->at(1).expressAppType, 2u);
    EXPECT_EQ(list->at(1).thirdAppLink, QStringLiteral("x://"));
    EXPECT_TRUE(list->at(0).thirdAppLink.isEmpty());

    // Data that is not an object.
    platform.setAnswer(servicePath(path), Answer::envelope(QJsonArray()));
    DataSpy<QList<KZExpressAppModel>> notAnObject;
    KZHttpRequest::getDesktopInfoWithBlock(notAnObject.callback(), path, std::nullopt);
    ASSERT_TRUE(notAnObject.wait());
    EXPECT_FALSE(notAnObject.data());
    EXPECT_EQ(std::get<QString>(notAnObject.info()), QStringLiteral("获取失败"));
}

TEST_F(CatalogueTest, VersionCheckPromptsOnlyForTwo)
{
    const QString path = QStringLiteral("app/getAppVersion.do");
    // A prompt is due only when isUpdate is 2, whether that arrives as a number or as a string; 1
    // gives no prompt. The version is passed on in every case.
    for (const auto &[isUpdate, prompt] : {std::pair{QJsonValue(1), false}, std::pair{QJsonValue(2), true},
                                           std::pair{QJsonValue(QStringLiteral("2")), true}}) {
        platform.setAnswer(servicePath(path),
                           Answer::envelope(QJsonObject{{QStringLiteral("version"), QStringLiteral("2.1")},
                                                        {QStringLiteral("isUpdate"), isUpdate}}));
        TestKit::CompletionSpy<KZVersionCompletion> check;
        KZHttpRequest::checkAppSelfIsNeedUpdateWithBlock(
            check.callback(), path, QJsonObject{{QStringLiteral("curVersion"), QStringLiteral("1.0")}});
        ASSERT_TRUE(check.wait());
        EXPECT_EQ(check.arg<2>(), prompt);
        EXPECT_EQ(check.arg<1>().version, QStringLiteral("2.1"));
    }
    // The first of the three requests is checked; the curVersion passed in does not appear, and
    // the body holds only these three fields, each "1".
    const QJsonObject sent = platform.requests(servicePath(path)).first().jsonBody();
    EXPECT_EQ(sent, (QJsonObject{{QStringLiteral("appStoreFlag"), QStringLiteral("1")},
                                 {QStringLiteral("osType"), QStringLiteral("1")},
                                 {QStringLiteral("userType"), QStringLiteral("1")}}));
}

TEST_F(CatalogueTest, DemoCatalogueServesAppsIconsAndKeepsTheSavedDesktop)
{
    platform.loadDemoData();
    DataSpy<KZAppModel> info;
    KZHttpRequest::getAppInfoBlock(info.callback(), QStringLiteral("category/detailV2.do"),
                                   QStringLiteral("demo.webapp.bill"));
    ASSERT_TRUE(info.wait());
    // value_or turns a failed request into an empty model, so the id check fails instead of
    // dereferencing nothing.
    const std::optional<KZAppModel> detail = info.data().value_or(KZAppModel());
    EXPECT_EQ(detail->appId, QStringLiteral("demo.webapp.bill"));
    // The hash must be the MD5 the demo data reports for the package it serves.
    EXPECT_EQ(detail->apphash, testplatform::DemoData::packageMD5(QStringLiteral("demo.webapp.bill")));
    EXPECT_TRUE(detail->summaryArr.has_value());
    ASSERT_TRUE(detail->appIcon.startsWith(downloadRoot()));

    // The icon is a PNG picture.
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(downloadRoot()));
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> iconLoaded;
    KZHttpClient::Handlers handlers;
    handlers.finished = iconLoaded.callback();
    client->send("GET", client->requestWithPath(detail->appIcon), QByteArray(), handlers);
    ASSERT_TRUE(iconLoaded.wait());
    const std::optional<KZHttpResponse> icon = iconLoaded.arg<0>();
    EXPECT_FALSE(icon->error);
    // The body must decode as a PNG, not merely arrive without error.
    EXPECT_FALSE(QImage::fromData(icon->body, "PNG").isNull());

    // The store's first page holds the four web apps and the native one.
    // Asked as the store asks, which is normal use: no error about its type.
    DataSpy<QList<KZAppModel>> firstPage;
    std::string logged;
    {
        // The capture is scoped to the request and the wait only, and its text is copied out
        // before it ends.
        TestKit::LogCapture log;
        KZHttpRequest::getAppListWithBlock(firstPage.callback(), kAppList, QStringLiteral("allapp"), 1, 10, 0, {});
        ASSERT_TRUE(firstPage.wait());
        logged = log.text();
    }
    // "allapp" is the type the store sends; the log must not report a type length error for it,
    // and the log text is printed when it does.
    EXPECT_EQ(logged.find("typeId length error"), std::string::npos) << logged;
    const std::optional<QList<KZAppModel>> page = firstPage.data();
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->size(), 5);
    EXPECT_TRUE(page->at(4).isThirdApp);
    // On this list the download path stays relative, unlike the default-app list, which prefixes
    // the download root.
    EXPECT_EQ(page->at(0).downloadUrl, QStringLiteral("download/demo.webapp.bill.zip"));

    // A saved strip is what the next read gives.
    const QString nameCode = QStringLiteral("13800000000");
    GlobalData::shareInstance().nameCode = nameCode;
    const QJsonArray strip{QJsonObject{
        {QStringLiteral("type"), QStringLiteral("1")},
        {QStringLiteral("appInfo"), QJsonObject{{QStringLiteral("appId"), QStringLiteral("demo.native.map")}}}}};
    // The save callback runs only on failure, so the test waits for the platform to receive the
    // request and then counts the calls instead.
    TestKit::CompletionSpy<KZValueCompletion> saveFailed;
    KZHttpRequest::synDesktopInfoWithBlock(saveFailed.callback(), QStringLiteral("app/synDesktopInfo.do"),
                                           QJsonObject{{QStringLiteral("namecode"), nameCode},
                                                       {QStringLiteral("desktopInfo"), strip},
                                                       {QStringLiteral("userType"), QStringLiteral("1")}});
    // The read must come after the platform has received the save, otherwise it could return the
    // previous strip.
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("app/synDesktopInfo.do"))));
    DataSpy<QList<KZExpressAppModel>> saved;
    KZHttpRequest::getDesktopInfoWithBlock(
        saved.callback(), QStringLiteral("app/getDesktopInfo.do"),
        QJsonObject{{QStringLiteral("namecode"), nameCode}, {QStringLiteral("userType"), QStringLiteral("1")}});
    ASSERT_TRUE(saved.wait());
    const std::optional<QList<KZExpressAppModel>> desktop = saved.data().value_or(QList<KZExpressAppModel>());
    EXPECT_EQ(saveFailed.calls(), 0);
    ASSERT_EQ(desktop->size(), 1);
    EXPECT_EQ(desktop->first().appId, QStringLiteral("demo.native.map"));
    // userId is the nameCode set above.
    EXPECT_EQ(desktop->first().userId, nameCode);
    // The saved entry holds only an appId, yet the read marks the app as third-party.
    EXPECT_TRUE(desktop->first().isThirdApp);
}

// The demo platform keeps a saved strip in its data folder: after a restart
// it is the strip read, with the app that the catalogue does not list (one
// installed from a file) in its place.
TEST_F(CatalogueTest, TheDemoKeepsSavedDesktopsAcrossARestartWithAppsItDoesNotList)
{
    // The platform keeps its saved strips in this folder; QTemporaryDir removes it when the test
    // ends.
    QTemporaryDir data;
    platform.setDataFolder(data.path());
    platform.loadDemoData();
    const QString nameCode = QLatin1String(testplatform::DemoData::kDemoNameCode);
    GlobalData::shareInstance().nameCode = nameCode;
    // One id the catalogue does not list, then one it does; the read must keep both and in this
    // order.
    const QStringList ids{QStringLiteral("local.from.file"), QStringLiteral("demo.webapp.notice")};
    QJsonArray strip;
    for (const QString &id : ids)
        strip.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("1")},
                                 {QStringLiteral("appInfo"), QJsonObject{{QStringLiteral("appId"), id}}}});
    const auto desktop = [](const QString &user) {
        return QJsonObject{{QStringLiteral("namecode"), user}, {QStringLiteral("userType"), QStringLiteral("1")}};
    };
    // Returns the ids of the strip read for a user, in order. It uses EXPECT_TRUE because ASSERT_*
    // cannot be used in a lambda that returns a value.
    const auto read = [&desktop](const QString &user) {
        DataSpy<QList<KZExpressAppModel>> saved;
        KZHttpRequest::getDesktopInfoWithBlock(saved.callback(), QStringLiteral("app/getDesktopInfo.do"),
                                               desktop(user));
        EXPECT_TRUE(saved.wait());
        QStringList read;
        for (const KZExpressAppModel &app : saved.data().value_or(QList<KZExpressAppModel>()))
            read << app.appId;
        return read;
    };
    TestKit::CompletionSpy<KZValueCompletion> saveFailed;
    QJsonObject save = desktop(nameCode);
    save.insert(QStringLiteral("desktopInfo"), strip);
    KZHttpRequest::synDesktopInfoWithBlock(saveFailed.callback(), QStringLiteral("app/synDesktopInfo.do"), save);
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("app/synDesktopInfo.do"))));
    EXPECT_EQ(read(nameCode), ids);
    EXPECT_EQ(saveFailed.calls(), 0);

    // The platform again, on its port, with its data folder.
    const quint16 port = platform.port();
    platform.stop();
    testplatform::TestPlatform restarted;
    restarted.setDataFolder(data.path());
    restarted.loadDemoData();
    ASSERT_TRUE(restarted.start(port));
    ASSERT_TRUE(restarted.writeCertificate(certificatePath));
    AppHttpClient::destoryAllInstance();
    EXPECT_EQ(read(nameCode), ids);
    // A user who saved nothing still gets the demo's strip.
    EXPECT_EQ(read(QStringLiteral("13900000000")),
              (QStringList{QStringLiteral("demo.webapp.bill"), QStringLiteral("demo.webapp.notice")}));
}

TEST_F(CatalogueTest, DesktopSaveReportsOnlyFailures)
{
    const QString path = QStringLiteral("app/synDesktopInfo.do");
    // The platform answers with failure code 100001 and a message, which the callback must pass
    // on.
    platform.setAnswer(servicePath(path), Answer::failure(QStringLiteral("100001"), QStringLiteral("保存失败")));
    TestKit::CompletionSpy<KZValueCompletion> save;
    KZHttpRequest::synDesktopInfoWithBlock(save.callback(), path, QJsonObject());
    ASSERT_TRUE(save.wait());
    // The second argument is false on failure, and the first holds the message text.
    EXPECT_FALSE(save.arg<1>());
    EXPECT_EQ(std::get<QString>(save.arg<0>()), QStringLiteral("保存失败"));
}

} // namespace

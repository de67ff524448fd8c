/*
 * Checks the stored node records in T_DB_SERVER_CODE and T_DB_SERVER_CODE_QN through
 * KZServerCodeOperations, and the area table through KZAreaOperations, on the DBTest fixture's
 * database. The helpers build a fully filled node and an area record whose areaId is derived from
 * its proId. The area tests compare the one-query province list with per-province queries, and
 * they follow how a selection survives reinserts and shared codes. The last test covers the
 * GlobalData instance, which takes its node from the tables at the first call only.
 */
#include "DBFixture.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZServerCodeOperations.h"

namespace {

// Every field is filled, including a quote in comName, so a round trip shows any field that is
// dropped or altered.
KZNodeDirectoryModel node(const QString &comId)
{
    KZNodeDirectoryModel n;
    n.comId = comId;
    n.comCode = "000000";
    n.comName = "总部节点 'HQ'";
    n.proCode = "32101";
    n.zurOdirUrl = "http://127.0.0.1:8080/zurodirform/";
    n.downloadUrl = "http://127.0.0.1:8080/download/";
    n.pushServerUrl = "push.test";
    n.serverHostPort = 5222;
    n.portalType = 2;
    n.useWebview = 1;
    n.needSafeConnect = true;
    n.safeConnectPort = "443";
    return n;
}

// areaId is derived as proId + "-area", e.g. "c1" gives "c1-area". parentPro is the proCode of the
// parent, with "0" marking a province.
KZAreaModel area(const QString &proId, const QString &parentPro, const QString &proCode, const QString &name)
{
    KZAreaModel a;
    a.proId = proId;
    a.areaId = proId + "-area";
    a.parentPro = parentPro;
    a.proCode = proCode;
    a.proName = name;
    a.roleCode = "r";
    return a;
}

QStringList names(const QList<KZAreaModel> &areas)
{
    QStringList list;
    for (const KZAreaModel &a : areas)
        list << a.proName;
    return list;
}

} // namespace

TEST_F(DBTest, EmptyNodeTableReadsAsANewRecord)
{
    for (const KZNodeDirectoryModel &n :
         {KZServerCodeOperations::queryCurrentServerCode(), KZServerCodeOperations::queryQNServerCode()}) {
        // With no row stored, comId and zurOdirUrl read back empty but not null, pushServerUrl
        // reads back null, and the numbers and flags are zero.
        EXPECT_TRUE(n.comId.isEmpty() && !n.comId.isNull());
        EXPECT_TRUE(n.zurOdirUrl.isEmpty() && !n.zurOdirUrl.isNull());
        EXPECT_TRUE(n.pushServerUrl.isNull());
        EXPECT_EQ(n.serverHostPort, 0);
        EXPECT_FALSE(n.needSafeConnect);
    }
}

TEST_F(DBTest, StoringANodeReplacesTheSingleRow)
{
    // Repeated, empty and blank comIds each still leave exactly one row per table, and each time
    // the node just stored is the one read back.
    for (const QString &comId : {QString("1"), QString("1"), QString(""), QString("  "), QString("2")}) {
        KZNodeDirectoryModel n = node(comId);
        n.comName = "node " + comId;
        EXPECT_TRUE(KZServerCodeOperations::insertServerCode(n));
        EXPECT_TRUE(KZServerCodeOperations::insertServerCodeQN(n));
        EXPECT_EQ(count("T_DB_SERVER_CODE"), 1);
        EXPECT_EQ(count("T_DB_SERVER_CODE_QN"), 1);
        EXPECT_EQ(KZServerCodeOperations::queryCurrentServerCode().comName, "node " + comId);
    }
    const KZNodeDirectoryModel stored = KZServerCodeOperations::queryQNServerCode();
    const KZNodeDirectoryModel expected = node("2");
    EXPECT_EQ(stored.comId, "2");
    EXPECT_EQ(stored.zurOdirUrl, expected.zurOdirUrl);
    EXPECT_EQ(stored.pushServerUrl, "push.test");
    EXPECT_EQ(stored.serverHostPort, 5222);
    EXPECT_EQ(stored.portalType, 2);
    EXPECT_EQ(stored.useWebview, 1);
    EXPECT_TRUE(stored.needSafeConnect);
    EXPECT_EQ(stored.safeConnectPort, "443");
    EXPECT_TRUE(stored.safeConnectAddress.isNull()); // unset stays unset
}

TEST_F(DBTest, NodeRowsFromOlderFilesReadSoundly)
{
    // Written before the later columns existed, with a port beyond 16 bits
    // and the "(null)" older versions stored for an absent text.
    ASSERT_TRUE(sql("INSERT INTO T_DB_SERVER_CODE (comId, comCode, pushServerUrl, serverHostPort) "
                    "VALUES ('9', '320000', '(null)', 70000)"));
    const KZNodeDirectoryModel n = KZServerCodeOperations::queryCurrentServerCode();
    EXPECT_EQ(n.comCode, "320000");
    // The port is cut to 16 bits: 70000 & 0xFFFF is 4464.
    EXPECT_EQ(n.serverHostPort, 70000 & 0xFFFF);
    EXPECT_TRUE(n.pushServerUrl.isNull());
    // Columns that row never set read back as null text and zero values.
    EXPECT_TRUE(n.useWebviewUrl.isNull());
    EXPECT_EQ(n.useWebview, 0);
    EXPECT_FALSE(n.needSafeConnect);
}

TEST_F(DBTest, ProvinceListKeepsOrderAndChoice)
{
    const QList<KZAreaModel> entries = {area("p2", "0", "32", "江苏"), area("p1", "0", "11", "北京"),
                                        area("c1", "32", "3201", "南京"), area("c2", "32", "3202", "无锡")};
    for (const KZAreaModel &a : entries)
        ASSERT_TRUE(KZAreaOperations::insertAreaData(a));
    // Provinces are the rows whose parentPro is "0", listed in storage order, so 江苏 comes before
    // 北京 despite its larger code.
    EXPECT_EQ(names(KZAreaOperations::queryAllProData()), (QStringList{"江苏", "北京"}));
    EXPECT_EQ(names(KZAreaOperations::queryAllCityData("32")), (QStringList{"南京", "无锡"}));
    EXPECT_TRUE(KZAreaOperations::queryAllCityData("99").isEmpty());
    // Looked up by proCode "32", which returns 江苏.
    EXPECT_EQ(KZAreaOperations::queryProByCity("32").proName, "江苏");
    // Existence is checked by proId.
    EXPECT_TRUE(KZAreaOperations::queryAreaIsAlreadyExist("c1"));
    EXPECT_FALSE(KZAreaOperations::queryAreaIsAlreadyExist("c9"));

    // No choice yet: a new record.
    const KZAreaModel none = KZAreaOperations::queryCurrentCity();
    EXPECT_TRUE(none.proCode.isEmpty());
    EXPECT_EQ(none.isSelected, 0u);

    // A choice as the callers store it.
    KZAreaModel chosen = KZAreaOperations::queryProOrCity("3202");
    chosen.isSelected = 1;
    // The flags are reset first, then set on the rows matching the chosen record.
    EXPECT_TRUE(KZAreaOperations::resetAreaState());
    EXPECT_TRUE(KZAreaOperations::updateAreaState(chosen));
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proName, "无锡");

    // The list stored again: new texts, the choice kept, no second row.
    KZAreaModel renamed = area("c2", "32", "3202", "无锡市 'new'");
    renamed.isSelected = KZAreaOperations::queryProOrCity("3202").isSelected;
    // Storing a known proId again updates its texts in place, and the row count stays at 4.
    EXPECT_TRUE(KZAreaOperations::insertAreaData(renamed));
    renamed.isSelected = 0; // even a stale flag does not clear the choice
    // The stored flag wins over the 0 passed in, so reloading the list never drops the selection.
    EXPECT_TRUE(KZAreaOperations::insertAreaData(renamed));
    EXPECT_EQ(count("T_DB_AREA"), 4);
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proName, "无锡市 'new'");
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().isSelected, 1u);

    // Clearing by a record whose flag is 0.
    chosen.isSelected = 0;
    // An updateAreaState call with flag 0 clears the selection, and queryCurrentCity then gives an
    // empty record.
    EXPECT_TRUE(KZAreaOperations::updateAreaState(chosen));
    EXPECT_TRUE(KZAreaOperations::queryCurrentCity().proId.isEmpty());
    EXPECT_TRUE(KZAreaOperations::deleteAllAreaData());
    EXPECT_EQ(count("T_DB_AREA"), 0);
}

// Every field, absent texts apart from empty ones.
QStringList fields(const QList<KZAreaModel> &areas)
{
    QStringList list;
    for (const KZAreaModel &a : areas)
        for (const QString &text : {a.proId, a.areaId, a.parentPro, a.proCode, a.proName, a.roleCode})
            list << (text.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + text + QLatin1Char('"'));
    // The selection flags come after all the texts, so a difference in isSelected also fails the
    // comparison.
    for (const KZAreaModel &a : areas)
        list << QString::number(a.isSelected);
    return list;
}

TEST_F(DBTest, ProvincesWithEntriesInOneQueryAreWhatAQueryPerProvinceGives)
{
    // Entries stored out of order and between the provinces, one stored
    // again (its row kept), a province without entries, two sharing a code,
    // one whose code is "0", empty and absent codes, entries of no province
    // and of an entry.
    const QList<KZAreaModel> stored = {
        area("c3", "33", "3301", "杭州"),     area("p2", "0", "32", "江苏"),     area("c1", "32", "3201", "南京"),
        area("p1", "0", "33", "浙江"),        area("c2", "32", "3202", "无锡"),  area("p3", "0", "11", "北京"),
        area("c4", "33", "3302", "宁波"),     area("p4", "0", "32", "江苏二"),   area("o1", "99", "9901", "无主"),
        area("n1", "3201", "320101", "玄武"), area("p5", "0", "", "空代码"),     area("e1", "", "0001", "空父"),
        area("p6", "0", "0", "零代码"),       area("c1", "32", "3201", "南京市")};
    // c1 is stored twice, and its second text "南京市" replaces the first while keeping c1's place in
    // the order.
    for (const KZAreaModel &a : stored)
        ASSERT_TRUE(KZAreaOperations::insertAreaData(a));
    // These raw rows add NULL and '(null)' codes and parents, which insertAreaData cannot produce.
    ASSERT_TRUE(sql("INSERT INTO T_DB_AREA (proId, parentPro, proCode, proName) VALUES ('p7', '0', NULL, '无代码'), "
                    "('p8', '0', '(null)', '旧空'), ('e2', '(null)', '0002', '旧空父'), ('e3', NULL, '0003', '无父')"));
    KZAreaModel chosen = area("c4", "33", "3302", "宁波");
    chosen.isSelected = 1;
    // c4 is selected, so the isSelected values in both lists must agree.
    ASSERT_TRUE(KZAreaOperations::updateAreaState(chosen));

    const KZAreaOperations::ProvinceList list = KZAreaOperations::queryProvincesWithEntries();
    const QList<KZAreaModel> provinces = KZAreaOperations::queryAllProData();
    // Eight rows have parentPro "0": p1 to p8.
    ASSERT_EQ(provinces.size(), 8);
    EXPECT_EQ(fields(list.provinces), fields(provinces));
    // There is one entry list per province, in the province order, and p4 gets the same entries as
    // p2 because both have the code "32".
    ASSERT_EQ(list.entries.size(), provinces.size());
    for (qsizetype i = 0; i < provinces.size(); ++i)
        EXPECT_EQ(fields(list.entries.at(i)), fields(KZAreaOperations::queryAllCityData(provinces.at(i).proCode)))
            << provinces.at(i).proName.toStdString();
    EXPECT_EQ(names(list.entries.at(0)), (QStringList{"南京市", "无锡"}));
    // 杭州 was stored before its province and is still listed, in storage order.
    EXPECT_EQ(names(list.entries.at(1)), (QStringList{"杭州", "宁波"}));

    ASSERT_TRUE(KZAreaOperations::deleteAllAreaData());
    EXPECT_TRUE(KZAreaOperations::queryProvincesWithEntries().provinces.isEmpty());
}

TEST_F(DBTest, EntriesSharingAProCodeAreChosenTogetherAndTheLaterOneIsRead)
{
    KZAreaOperations::insertAreaData(area("a", "0", "50", "first"));
    KZAreaOperations::insertAreaData(area("b", "0", "50", "second"));
    KZAreaModel chosen = area("a", "0", "50", "first");
    chosen.isSelected = 1;
    // The selection matches by proCode, so both rows with code "50" are flagged, and single-record
    // reads return the later row, "second".
    KZAreaOperations::updateAreaState(chosen);
    EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_AREA WHERE isSelected = 1").size(), 2);
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proName, "second");
    EXPECT_EQ(KZAreaOperations::queryProOrCity("50").proName, "second");
}

TEST_F(DBTest, SessionStateStartsFromTheStoredNodesOnce)
{
    // The first call reads the tables of this fresh database: empty nodes.
    GlobalData &state = GlobalData::shareInstance();
    // Each call returns the same object, so its fields come from the database open at the first
    // call.
    EXPECT_EQ(&state, &GlobalData::shareInstance());
    EXPECT_TRUE(state.qnServerCode.zurOdirUrl.isEmpty());
    EXPECT_FALSE(state.consnoArr.has_value());
    EXPECT_EQ(state.timeOut, 3600);
    EXPECT_EQ(state.userType, 1000);
    EXPECT_TRUE(state.token.isEmpty() && !state.token.isNull());
    EXPECT_TRUE(state.openAppId.isNull());
    EXPECT_EQ(state.settingModel.theme, 0);

    // Later stores do not reach it by themselves.
    KZServerCodeOperations::insertServerCodeQN(node("1"));
    EXPECT_TRUE(GlobalData::shareInstance().qnServerCode.zurOdirUrl.isEmpty());

    // The partner table is empty by default: the app code is the scheme.
    EXPECT_EQ(state.urlSchemeForAppCode("zsdl"), "zsdl");
    state.urlSchemedict.insert("zsdl", "partner-scheme");
    EXPECT_EQ(state.urlSchemeForAppCode("zsdl"), "partner-scheme");
}

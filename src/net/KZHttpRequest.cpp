/*
 * Fetches province and node listings from the node directory and turns them into stored state.
 * Every call goes through postToDirectory, which posts JSON to a new client on the directory root
 * and accepts an answer only when succ is true and result.code is the text "000000"; rejected
 * answers and transport errors reach the caller's block with a fixed failure text. Province lists
 * are parsed by readProvinceList and written in one database transaction that keeps each stored
 * selection. Node lists are parsed by readNodeList and checked for well-formed hosts. The chosen
 * provincial and head-office nodes then go into GlobalData, the database and user defaults, and
 * finally the hook set through setStartNodeChangeTimerHook runs, read under a shared mutex.
 */
#include "KZHttpRequest.h"

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "DateFormate.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZJsonValue.h"
#include "KZServerCodeOperations.h"
#include "Logging.h"
#include "UserDefaults.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMutex>

#include <algorithm>
#include <limits>

namespace {

// Head-office comCode, and also the only result code that passes() accepts.
const QString kHeadOfficeCode = QStringLiteral("000000");
const QString kProvinceFailure = QStringLiteral("获取网省数据失败");
const QString kNodeFailure = QStringLiteral("获取节点服务数据失败");

// Guards g_startNodeChangeTimer, which may be set from any thread and is read by the node answer
// handler.
QMutex g_hookLock;
std::function<void()> g_startNodeChangeTimer;

// Absent members give an absent text.
// The node directory's own test: succ true and the code the text "000000".
bool passes(const QJsonValue &answer)
{
    // Only a string code matches: a numeric 0 in result.code fails even though it would print as
    // zeros.
    const QJsonValue code = answer[QLatin1String("result")][QLatin1String("code")];
    return KZJsonValue::boolValue(answer[QLatin1String("succ")]) && code.isString() &&
           code.toString() == kHeadOfficeCode;
}

// A fresh platform client on the node directory, unsigned, JSON body.
void postToDirectory(const QString &path, const std::optional<QJsonObject> &parameters,
                     std::function<void(const QJsonValue &answer)> answered, std::function<void()> failed)
{
    // Each directory call gets its own client, so the JSON encoding set below affects no other
    // client.
    auto client = AppHttpClient::create(QUrl(KZHttpRequest::nodeDirectoryRoot()));
    client->setParameterEncoding(KZHttpClient::ParameterEncoding::Json);
    client->postPath(
        path, parameters,
        [answered, failed](const QJsonValue &answer) {
            // An answer that decodes but fails passes() goes to failed() without a log line; only
            // transport and decode errors are logged below.
            if (passes(answer))
                answered(answer);
            else
                failed();
        },
        [failed](const KZHttpError &error) {
            KZLOG_INFO("node directory request failed: {}", error.description);
            failed();
        });
}

} // namespace

QString KZHttpRequest::sortAndHashCoder(const QStringList &texts)
{
    // Sorting a copy keeps the caller's list untouched. Code-unit order puts "B" before "a", so
    // {"b","B","a"} joins to "Bab" before hashing.
    QStringList sorted = texts;
    // Plain UTF-16 code-unit order, as the platform sorts.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a < b; });
    // MD5 of the UTF-8 join, as 32 lowercase hex characters.
    return QString::fromLatin1(
        QCryptographicHash::hash(sorted.join(QString()).toUtf8(), QCryptographicHash::Md5).toHex());
}

QString KZHttpRequest::nodeDirectoryRoot()
{
    return QStringLiteral("https://%1/zurodirform-node/service/").arg(AppConfig::shared().nodeDirectoryHost());
}

QList<KZAreaModel> KZHttpRequest::readProvinceList(const QJsonValue &answer)
{
    QList<KZAreaModel> list;
    // A missing or non-array data member yields an empty list. A non-object item becomes an empty
    // object and so gives an area with default fields.
    for (const QJsonValue &item : answer[QLatin1String("result")][QLatin1String("data")].toArray()) {
        const QJsonObject entry = item.toObject();
        KZAreaModel area;
        auto set = [&entry](QString &field, const char *member) {
            // An absent member keeps the KZAreaModel default instead of being overwritten.
            if (entry.contains(QLatin1String(member)))
                field = KZJsonValue::textOrEmpty(entry.value(QLatin1String(member)));
        };
        set(area.proId, "id");
        set(area.areaId, "areaId");
        set(area.parentPro, "parentPro");
        set(area.proCode, "proCode");
        set(area.proName, "proName");
        set(area.roleCode, "roleCode");
        list.append(area);
    }
    return list;
}

void KZHttpRequest::getProCodeListWithBlock(KZDataCompletion<QList<KZAreaModel>> block, const QString &path,
                                            const std::optional<QJsonObject> &parameters)
{
    postToDirectory(
        path, parameters,
        [block](const QJsonValue &answer) {
            QList<KZAreaModel> list = readProvinceList(answer);
            // The whole list in one commit, keeping each stored choice; a row
            // that cannot be written leaves the stored list as it was.
            const bool stored = KZDBManager::transaction([&list](SqliteDatabase &) {
                for (KZAreaModel &area : list) {
                    // The stored selection is read before insertAreaData replaces the row, so a
                    // user's choice survives a refresh.
                    area.isSelected = KZAreaOperations::queryProOrCity(area.proCode).isSelected;
                    if (!KZAreaOperations::insertAreaData(area))
                        return false;
                }
                return true;
            });
            if (!stored)
                KZLOG_ERROR("the province list could not be stored; the earlier list stays");
            // The block receives the parsed list and success even when storing failed; only the
            // log records that failure.
            if (block)
                block(list, std::monostate(), true);
        },
        [block] {
            // Both a rejected answer and a transport error end here with the fixed province
            // failure text and no list.
            if (block)
                block(std::nullopt, kProvinceFailure, false);
        });
}

namespace {

// The web host goes into every request address and must be a host or
// host:port; of the push server's the host must be plain (its port text is
// read leniently, as it always was).
bool hasWellFormedHosts(const QJsonObject &entry)
{
    const QJsonValue web = entry.value(QLatin1String("zurodirUrlHttps"));
    // A missing or null member counts as well formed. A present member must pass the full
    // host-or-host:port check.
    if (!web.isUndefined() && !web.isNull() && !AppConfig::isHostAndPort(KZJsonValue::textOrEmpty(web)))
        return false;
    const QJsonValue push = entry.value(QLatin1String("pushserverUrl"));
    if (!push.isUndefined() && !push.isNull())
        return AppConfig::isHostAndPort(KZJsonValue::textOrEmpty(push).section(QLatin1Char(':'), 0, 0));
    return true;
}

} // namespace

KZNodeDirectoryModel KZHttpRequest::nodeFromEntry(const QJsonObject &entry, const std::optional<QString> &proCode)
{
    KZNodeDirectoryModel node;
    auto present = [&entry](const char *member) {
        const QJsonValue value = entry.value(QLatin1String(member));
        return !value.isUndefined() && !value.isNull();
    };
    node.comId = KZJsonValue::textOrEmpty(entry.value(QLatin1String("id")));
    node.comCode = KZJsonValue::textOrEmpty(entry.value(QLatin1String("comCode")));
    node.comName = KZJsonValue::textOrEmpty(entry.value(QLatin1String("comName")));
    // A head-office entry takes the proCode of the request; a provincial entry keeps its own.
    node.proCode = proCode ? *proCode : KZJsonValue::textOrEmpty(entry.value(QLatin1String("proCode")));
    node.useWebview = qint32(KZJsonValue::integerValue(entry.value(QLatin1String("useWebview"))));
    if (present("zurodirUrlHttps")) {
        const QString host = KZJsonValue::textOrEmpty(entry.value(QLatin1String("zurodirUrlHttps")));
        node.zurOdirUrl = QStringLiteral("https://%1/zurodirform-web/service/").arg(host);
        node.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(host);
        node.uploadUrl = QStringLiteral("https://%1/zurodirform-web/service/").arg(host);
        node.shareUrl = QStringLiteral("https://%1/zurodirform-web/index.jsp%2").arg(host, QStringLiteral("?switch=4"));
        node.ajaxUrl = QStringLiteral("https://%1").arg(host);
    }
    if (present("pushserverUrl")) {
        const QStringList parts =
            KZJsonValue::textOrEmpty(entry.value(QLatin1String("pushserverUrl"))).split(QLatin1Char(':'));
        // split always gives at least one part, so the host is the text before the first colon;
        // with no colon serverHostPort keeps its default.
        node.pushServerUrl = parts.first();
        if (parts.size() > 1) {
            // An int's value, cut to the port's 16 bits (70000 gives 4464).
            const qint64 port =
                std::clamp<qint64>(KZJsonValue::integerValue(parts.at(1)), std::numeric_limits<qint32>::min(),
                                   std::numeric_limits<qint32>::max());
            // Clamping comes first: 5000000000 becomes 2147483647, which masks to 65535, and -1
            // also masks to 65535. Parts after the second are ignored.
            node.serverHostPort = quint16(port & 0xFFFF);
        }
    }
    if (present("portalType"))
        node.portalType = qint32(KZJsonValue::integerValue(entry.value(QLatin1String("portalType"))));
    if (present("portalAddress"))
        node.portalAddress = KZJsonValue::textOrEmpty(entry.value(QLatin1String("portalAddress")));
    // A directory that names the node's secure-access gateway: the tunnel
    // opens for it. Without these members the node needs none.
    if (present("needSafeConnect")) {
        // Any nonzero integer turns the tunnel on.
        node.needSafeConnect = KZJsonValue::integerValue(entry.value(QLatin1String("needSafeConnect"))) != 0;
        // The four gateway members are read only under needSafeConnect; without it they keep their
        // defaults.
        node.safeConnectAddress = KZJsonValue::textOrEmpty(entry.value(QLatin1String("safeConnectAddress")));
        node.safeConnectPort = KZJsonValue::textOrEmpty(entry.value(QLatin1String("safeConnectPort")));
        node.appConnectAddress = KZJsonValue::textOrEmpty(entry.value(QLatin1String("appConnectAddress")));
        node.appConnectPort = KZJsonValue::textOrEmpty(entry.value(QLatin1String("appConnectPort")));
    }
    return node;
}

KZHttpRequest::NodeList KZHttpRequest::readNodeList(const QJsonValue &answer, const QString &requestProCode)
{
    NodeList nodes;
    const QJsonArray data = answer[QLatin1String("result")][QLatin1String("data")].toArray();
    for (const QJsonValue &item : data) {
        const QJsonObject entry = item.toObject();
        const QJsonValue comCode = entry.value(QLatin1String("comCode"));
        // Entries without a comCode are skipped entirely and are never host-checked.
        if (comCode.isUndefined() || comCode.isNull())
            continue;
        const bool isHeadOffice = KZJsonValue::textOrEmpty(comCode) == kHeadOfficeCode;
        // Only the first provincial entry and the first head-office entry are checked. A malformed
        // later duplicate is ignored, because it is never used.
        if ((!isHeadOffice && !nodes.current) || (isHeadOffice && !nodes.headOffice))
            nodes.malformed = nodes.malformed || !hasWellFormedHosts(entry);
        if (!isHeadOffice && !nodes.current)
            nodes.current = nodeFromEntry(entry);
        if (isHeadOffice && !nodes.headOffice)
            nodes.headOffice = nodeFromEntry(entry, requestProCode);
    }
    return nodes;
}

bool KZHttpRequest::isDirectoryAnswer(const QJsonValue &answer)
{
    // Public form of the same test that postToDirectory applies before any node handler runs.
    return passes(answer);
}

void KZHttpRequest::getNodeServerWithBlock(KZDataCompletion<KZNodeDirectoryModel> block, const QString &path,
                                           const std::optional<QJsonObject> &parameters)
{
    // Empty when there are no parameters or no proCode; head-office nodes then get an empty
    // proCode.
    const QString requestProCode =
        parameters ? KZJsonValue::textOrEmpty(parameters->value(QLatin1String("proCode"))) : QString();
    auto fail = [block] {
        if (block)
            block(std::nullopt, kNodeFailure, false);
    };
    postToDirectory(
        path, parameters,
        [block, fail, requestProCode](const QJsonValue &answer) {
            // The malformed check comes before the current check, so a malformed list fails even
            // when a provincial node was found.
            const NodeList nodes = readNodeList(answer, requestProCode);
            const std::optional<KZNodeDirectoryModel> &current = nodes.current;
            const std::optional<KZNodeDirectoryModel> &headOffice = nodes.headOffice;
            const bool malformed = nodes.malformed;
            // Hosts end up in every request address: anything but a host and
            // port keeps the stored nodes.
            if (malformed) {
                KZLOG_WARN("{}", "node list holds a malformed host; the current node stays");
                fail();
                return;
            }
            // Without a provincial node there is nothing to switch to: keep
            // the node in use rather than install an empty one.
            if (!current) {
                KZLOG_WARN("{}", "node list holds no provincial node; the current node stays");
                fail();
                return;
            }
            GlobalData &state = GlobalData::shareInstance();
            if (headOffice) {
                // Without a head-office entry, qnServerCode and its stored row keep their earlier
                // values.
                state.qnServerCode = *headOffice;
                KZServerCodeOperations::insertServerCodeQN(*headOffice);
            }
            KZServerCodeOperations::insertServerCode(*current);
            state.currentNode = *current;
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            // Records when the node was last switched, written under kCurrentNodeTime and flushed
            // at once.
            defaults.setObject(DateFormate::GetCurrentTime(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                               QStringLiteral("kCurrentNodeTime"));
            defaults.synchronize();
            std::function<void()> startTimer;
            {
                // The hook is copied under the lock and called after it is released. A hook that
                // calls setStartNodeChangeTimerHook therefore does not block on the non-recursive
                // mutex.
                QMutexLocker lock(&g_hookLock);
                startTimer = g_startNodeChangeTimer;
            }
            if (startTimer)
                startTimer();
            // The caller hears of success only after state, storage and the timer hook are all
            // updated.
            if (block)
                block(*current, std::monostate(), true);
        },
        fail);
}

void KZHttpRequest::setStartNodeChangeTimerHook(std::function<void()> hook)
{
    QMutexLocker lock(&g_hookLock);
    // Passing an empty function clears the hook, since the node handler checks the copy before
    // calling it.
    g_startNodeChangeTimer = std::move(hook);
}

std::function<void()> KZHttpRequest::startNodeChangeTimerHook()
{
    QMutexLocker lock(&g_hookLock);
    // Returns a copy, so the caller can invoke it without holding the lock.
    return g_startNodeChangeTimer;
}

QString completionText(const KZCompletionInfo &info)
{
    // A text alternative is returned as is, and an HTTP error gives its description. Any other
    // alternative of the variant gives an empty text.
    if (const auto *text = std::get_if<QString>(&info))
        return *text;
    if (const auto *error = std::get_if<KZHttpError>(&info))
        return error->description;
    return {};
}

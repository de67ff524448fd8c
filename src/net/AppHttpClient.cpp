/*
 * Builds the platform's HTTP clients and signs their requests. Two process-wide clients sit in
 * slots guarded by one mutex. They are made on first use from GlobalData's node URLs and are
 * dropped and deleted at application exit through a post routine. Each request is signed by
 * writing device headers, a service code looked up from the request's file name, a timestamp and
 * hashes into the client's default headers. signedRequest and signedPost hold the client's
 * recursive lock across signing and building, so no other signing on that client comes in between.
 */
#include "AppHttpClient.h"

#include "AppConfig.h"
#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "Logging.h"
#include "StringUtility.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QScreen>
#include <QSysInfo>
#include <QThread>

namespace {

// Maps a request's file name (the path after its last '/') to its APPSERVERCODE header. Most codes
// are the name upper-cased without ".do", but several differ, so each entry is spelled out. This
// order is what serviceCodeTable exposes.
const QList<QPair<QString, QString>> kServiceCodes = {
    {QStringLiteral("busUserDeviceAuth.do"), QStringLiteral("BUSUSERDEVICEAUTH")},
    {QStringLiteral("checkDeviceLocked.do"), QStringLiteral("CHECKDEVICELOCKED")},
    {QStringLiteral("getAppVersion.do"), QStringLiteral("GETAPPVERSION")},
    {QStringLiteral("synchronizedGestureCode.do"), QStringLiteral("SYNCHRONIZEDGESTURECODE")},
    {QStringLiteral("feedbackinfo.do"), QStringLiteral("FEEDBACKINFO")},
    {QStringLiteral("getCheckImage2.do"), QStringLiteral("GETCHECKIMAGE2")},
    {QStringLiteral("queryOfficeById.do"), QStringLiteral("QUERYOFFICEBYID")},
    {QStringLiteral("apptypename.do"), QStringLiteral("APPTYPENAME")},
    {QStringLiteral("appnameV3.do"), QStringLiteral("appnameV3")},
    {QStringLiteral("queryWorkItemList.do"), QStringLiteral("QUERYWORKITEMLIST")},
    {QStringLiteral("deleteuserorappinfo.do"), QStringLiteral("DELETEUSERORAPPINFO")},
    {QStringLiteral("cancleLogin.do"), QStringLiteral("CANCLELOGIN")},
    {QStringLiteral("queryBindingInfo.do"), QStringLiteral("QUERYBINDINGINFO")},
    {QStringLiteral("queryOfficeList.do"), QStringLiteral("QUERYOFFICELIST")},
    {QStringLiteral("queryBusUserInfoByName.do"), QStringLiteral("QUERYBUSUSERINFOBYNAME")},
    {QStringLiteral("uploadappinfo.do"), QStringLiteral("UPLOADAPPINFO")},
    {QStringLiteral("appsearch.do"), QStringLiteral("APPSEARCH")},
    {QStringLiteral("deBusUserDeviceAuth.do"), QStringLiteral("DEBUSUSERDEVICEAUTH")},
    {QStringLiteral("detailV2.do"), QStringLiteral("detailV2")},
    {QStringLiteral("saveblock.do"), QStringLiteral("SAVEBLOCK")},
    {QStringLiteral("savefileinfo.do"), QStringLiteral("SAVEFILEINFO")},
    {QStringLiteral("upload.do"), QStringLiteral("UPLOAD")},
    {QStringLiteral("security.do"), QStringLiteral("SECURITY")},
    {QStringLiteral("senSMSMessage.do"), QStringLiteral("SENSMSMESSAGE")},
    {QStringLiteral("iOSPushMessage.do"), QStringLiteral("IOSPUSHMESSAGE")},
    {QStringLiteral("getUserAppInfo.do"), QStringLiteral("GETUSERAPPINFO")},
    {QStringLiteral("getAppStoreIntroduction.do"), QStringLiteral("GETAPPSTOREINTRODUCTION")},
    {QStringLiteral("searchCode.do"), QStringLiteral("SEARCHCODE")},
    {QStringLiteral("getapptype.do"), QStringLiteral("GETAPPTYPE")},
    {QStringLiteral("indexAdvertisement.do"), QStringLiteral("INDEXADVERTISEMENT")},
    {QStringLiteral("bindPushToken.do"), QStringLiteral("BINDPUSHTOKEN")},
    {QStringLiteral("saveAppUnreadMsgNum.do"), QStringLiteral("SAVEAPPUNREADMSGNUM")},
    {QStringLiteral("getVerificationCode.do"), QStringLiteral("GETVERIFICATIONCODE")},
    {QStringLiteral("validateSMSCode.do"), QStringLiteral("VALIDATESMSCODE")},
    {QStringLiteral("registerAccount.do"), QStringLiteral("REGISTERACCOUNT")},
    {QStringLiteral("userLoginV2.do"), QStringLiteral("USERLOGINV2")},
    {QStringLiteral("userLoginV3.do"), QStringLiteral("USERLOGINV3")},
    {QStringLiteral("userLoginV4.do"), QStringLiteral("USERLOGINV4")},
    {QStringLiteral("getVerCodeForBingTel.do"), QStringLiteral("GETVERCODEFORBINGTEL")},
    {QStringLiteral("userBindingTel.do"), QStringLiteral("USERBINDINGTEL")},
    {QStringLiteral("uploadUserHead.do"), QStringLiteral("EXTUPLOADUSERHEAD")},
    {QStringLiteral("getCodeByForget.do"), QStringLiteral("GETCODEBYFORGET")},
    {QStringLiteral("changePd.do"), QStringLiteral("CHANGEPD")},
    {QStringLiteral("changePdByOld.do"), QStringLiteral("CHANGEPDBYOLD")},
    {QStringLiteral("bindingAccount.do"), QStringLiteral("BINDINGACCOUNT")},
    {QStringLiteral("bindingAccount2.do"), QStringLiteral("BINDINGACCOUNT2")},
    {QStringLiteral("removeBinding.do"), QStringLiteral("REMOVEBINDING")},
    {QStringLiteral("setDefault.do"), QStringLiteral("SETDEFAULT")},
    {QStringLiteral("getAccountList.do"), QStringLiteral("GETACCOUNTLIST")},
    {QStringLiteral("defaultDownLoadApp.do"), QStringLiteral("defaultDownLoadApp")},
    {QStringLiteral("registerAccount2.do"), QStringLiteral("REGISTERACCOUNTENCRYPT")},
    {QStringLiteral("changePd2.do"), QStringLiteral("CHANGEPDENCRYPT")},
    {QStringLiteral("changePdByOld2.do"), QStringLiteral("CHANGEPDBYOLDENCRYPT")},
    {QStringLiteral("getOutterDefaultApp.do"), QStringLiteral("GETOUTTERDEFAULTAPP")},
    {QStringLiteral("getDesktopInfo.do"), QStringLiteral("GETDESKTOPINFO")},
    {QStringLiteral("synDesktopInfo.do"), QStringLiteral("SYNDESKTOPINFO")},
};

const QString kClientCode = QStringLiteral("511");
const QString kAppCode = QStringLiteral("ZURODIR");

// Guards both shared slots. sharedFor holds it while creating a client, so two threads asking at
// once get the same one.
QMutex g_clientsLock;
std::shared_ptr<AppHttpClient> g_currentClient;
std::shared_ptr<AppHttpClient> g_qnClient;

// The main screen in points, "320*568". Read on the main thread; other
// threads get the last value read there.
QString screenSizeText()
{
    // QScreen is read only on the GUI thread. In a plain QCoreApplication, or on another thread,
    // the cast or the thread test fails and the last value is returned. "%.f" prints whole
    // numbers, so a 390 by 844 screen gives "390*844".
    static QMutex lock;
    static QString last = QStringLiteral("320*568");
    QMutexLocker locker(&lock);
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            last = QString::asprintf("%.f*%.f", double(screen->size().width()), double(screen->size().height()));
    return last;
}

QString lockStatus()
{
    // Gives "0" when there is no keychain item or its locked flag is blank, and otherwise the
    // flag's own text.
    const QVariant item = CHKeychain::load(QStringLiteral("com.app.outside"));
    if (!item.isValid())
        return QStringLiteral("0");
    const QVariant flag = item.toMap().value(QStringLiteral("com.app.outside.locked"));
    return StringUtility::isBlankString(flag) ? QStringLiteral("0") : flag.toString();
}

// A client goes with deleteLater(), which needs the application's events:
// the shared ones are dropped and deleted as the application ends, not left
// to the statics' end, when nothing would delete them any more.
// Only the clients' own deletions are delivered: flushing every deferred
// deletion here would delete other objects (web views) after the parts they
// need are gone.
void dropSharedClientsAtExit()
{
    // The clients are collected as QPointers under the lock, and the lock is released before
    // destoryAllInstance, which takes the same non-recursive mutex. A QPointer turns null if its
    // client is already gone by the time the deletions are sent.
    QList<QPointer<AppHttpClient>> clients;
    {
        QMutexLocker lock(&g_clientsLock);
        for (const auto &client : {g_currentClient, g_qnClient})
            if (client)
                clients.append(client.get());
    }
    AppHttpClient::destoryAllInstance();
    // Delivers only the DeferredDelete events posted to each client that still exists.
    for (const QPointer<AppHttpClient> &client : std::as_const(clients))
        if (client)
            QCoreApplication::sendPostedEvents(client, QEvent::DeferredDelete);
}

std::shared_ptr<AppHttpClient> sharedFor(std::shared_ptr<AppHttpClient> &slot, const QString &baseURL)
{
    QMutexLocker lock(&g_clientsLock);
    if (!slot) {
        // The static initialiser runs once per process, on the first creation of either client.
        // The post routine is registered only if an application exists at that moment; such
        // routines run as the application is destroyed.
        static const bool dropAtExit = [] {
            if (QCoreApplication::instance())
                qAddPostRoutine(dropSharedClientsAtExit);
            return true;
        }();
        (void)dropAtExit;
        // Made from the URL in GlobalData at this first use. A later change of node reaches the
        // slot only after destoryAllInstance empties it.
        slot = AppHttpClient::create(QUrl(baseURL));
    }
    return slot;
}

} // namespace

// Every client sends JSON parameters and asks for JSON. The table is copied into this client's own
// m_kzHeadDic, so setKzHeadDic changes one client only.
AppHttpClient::AppHttpClient(const QUrl &baseURL, QObject *parent) : KZHttpClient(baseURL, parent)
{
    setParameterEncoding(ParameterEncoding::Json);
    setDefaultHeader("Accept", QStringLiteral("application/json"));
    // Widens the set for every JSON operation of the process.
    addAcceptableContentTypes(
        {QStringLiteral("application/json"), QStringLiteral("text/html"), QStringLiteral("text/plain")});
    for (const auto &row : kServiceCodes)
        m_kzHeadDic.insert(row.first, row.second);
}

std::shared_ptr<AppHttpClient> AppHttpClient::create(const QUrl &baseURL)
{
    // moveToThread is called from the creating thread, which owns the new object, as Qt requires.
    auto client = KZHttpClient::make<AppHttpClient>(baseURL);
    // Answers are handled on the main thread whoever made the client.
    if (auto *app = QCoreApplication::instance(); app && client->thread() != app->thread())
        client->moveToThread(app->thread());
    return client;
}

std::shared_ptr<AppHttpClient> AppHttpClient::sharedClient()
{
    return sharedFor(g_currentClient, GlobalData::shareInstance().currentNode.zurOdirUrl);
}

std::shared_ptr<AppHttpClient> AppHttpClient::shardQNClient()
{
    return sharedFor(g_qnClient, GlobalData::shareInstance().qnServerCode.zurOdirUrl);
}

void AppHttpClient::destoryAllInstance()
{
    // Only the slots' references go. A caller still holding a pointer keeps its client alive until
    // it lets go.
    QMutexLocker lock(&g_clientsLock);
    g_currentClient.reset();
    g_qnClient.reset();
    KZLOG_INFO("platform clients dropped: current {}, head office {}", static_cast<void *>(g_currentClient.get()),
               static_cast<void *>(g_qnClient.get()));
}

QString AppHttpClient::platformUserAgent()
{
    return QStringLiteral("RQM_iOS_External/%1.41").arg(QCoreApplication::applicationVersion());
}

const QList<QPair<QString, QString>> &AppHttpClient::serviceCodeTable()
{
    return kServiceCodes;
}

QHash<QString, QString> AppHttpClient::kzHeadDic() const
{
    // Returns a copy taken under the signing lock, so a reader never sees the table while
    // setKzHeadDic replaces it.
    QMutexLocker lock(&m_signLock);
    return m_kzHeadDic;
}

void AppHttpClient::setKzHeadDic(const QHash<QString, QString> &table)
{
    QMutexLocker lock(&m_signLock);
    m_kzHeadDic = table;
}

std::optional<QByteArray> AppHttpClient::addKZHeaderWithPath(const QString &path,
                                                             const std::optional<QJsonObject> &parameters)
{
    // Serialised once: these bytes are hashed and sent.
    std::optional<QByteArray> body;
    // No parameters means no body: the returned value is empty and HASHDATA is left as the last
    // signing wrote it.
    if (parameters)
        body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
    return addKZHeaderWithBody(path, body);
}

std::optional<QByteArray> AppHttpClient::addKZHeaderWithBody(const QString &path, const std::optional<QByteArray> &body)
{
    QMutexLocker lock(&m_signLock);
    const GlobalData &state = GlobalData::shareInstance();
    // These device headers are rewritten on every call, before the path checks, so even a refused
    // path refreshes them.
    setDefaultHeader("osVersion", QSysInfo::productVersion());
    setDefaultHeader("imei", QStringLiteral(""));
    setDefaultHeader("Accept-Charset", QStringLiteral("utf-8"));
    setDefaultHeader("macAddr", QStringLiteral(""));
    setDefaultHeader("scrSize", screenSizeText());
    setDefaultHeader("brand", QStringLiteral("iphone"));
    setDefaultHeader("osType", QStringLiteral("1"));
    setDefaultHeader("lockStatus", lockStatus());
    // A null deviceUUID becomes an empty header. The same string goes into HASH and HASHDATA, so
    // all three agree.
    const QString deviceId = state.deviceUUID.isNull() ? QStringLiteral("") : state.deviceUUID;
    setDefaultHeader("deviceId", deviceId);

    if (StringUtility::isBlankString(path)) {
        KZLOG_ERROR("{}", "request path is blank: the signature of the previous request stays");
        return body;
    }
    if (!path.contains(QLatin1Char('/'))) {
        KZLOG_ERROR("request path {} has no '/': the signature of the previous request stays", path);
        return body;
    }

    // The file name is what follows the last '/'. For example, "/user/userLoginV3.do" gives
    // "userLoginV3.do", which the table maps to "USERLOGINV3". An unknown name is still signed,
    // with an empty code.
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString serviceCode = m_kzHeadDic.value(fileName);
    if (!m_kzHeadDic.contains(fileName)) {
        KZLOG_ERROR("no service code for {}", fileName);
        serviceCode = QStringLiteral("");
    }
    // The user default "newestServerCodeDic" can replace a found code. If it maps "USERLOGINV3" to
    // another code, that code is both sent and hashed. An empty code is never remapped.
    const QVariant remap = UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("newestServerCodeDic"));
    if (remap.isValid() && !StringUtility::isBlankString(serviceCode)) {
        const QVariantMap codes = remap.toMap();
        if (codes.contains(serviceCode))
            serviceCode = codes.value(serviceCode).toString();
    }

    const QString timestamp = StringUtility::createCurrentMilliSecond();
    // The six signed values include the timestamp, so the same request signed twice gets a
    // different HASH. signWord is hashed but never sent as a header.
    const QString hash = KZHttpRequest::sortAndHashCoder(
        {deviceId, kClientCode, kAppCode, serviceCode, timestamp, AppConfig::shared().signWord()});
    setDefaultHeader("APPCLIENTCODE", kClientCode);
    setDefaultHeader("APPCODE", kAppCode);
    setDefaultHeader("APPSERVERCODE", serviceCode);
    setDefaultHeader("TIMESTAMP", timestamp);
    setDefaultHeader("HASH", hash);
    setDefaultHeader("User-Agent", platformUserAgent());
    const QString proCode = state.currentNode.proCode;
    setDefaultHeader("proCode", StringUtility::isBlankString(proCode) ? QStringLiteral("") : proCode);
    // HASHDATA is the hex MD5 of the body bytes, then the timestamp, then the device id. With body
    // {}, timestamp T and device D, the bytes hashed are "{}TD".
    if (body) {
        const QByteArray hashed = *body + timestamp.toUtf8() + deviceId.toUtf8();
        setDefaultHeader("HASHDATA",
                         QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Md5).toHex()));
    }
    return body;
}

AppHttpClient::SignedRequest AppHttpClient::signedRequest(const QString &path,
                                                          const std::optional<QJsonObject> &parameters, bool post)
{
    // Held across signing and building. The lock is recursive because addKZHeaderWithPath and
    // addKZHeaderWithBody take it again.
    QMutexLocker lock(&m_signLock);
    SignedRequest out;
    const std::optional<QByteArray> body = addKZHeaderWithPath(path, parameters);
    // A GET carries the parameters in the query, yet their compact JSON was still hashed into
    // HASHDATA above.
    if (!post) {
        out.request = requestWithPath(path, parameters ? queryString(*parameters) : QString());
        return out;
    }
    out.request = requestWithPath(path);
    // A POST without parameters gets no body and no Content-Type.
    if (body) {
        out.request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        out.body = body;
    }
    return out;
}

AppHttpClient::SignedRequest AppHttpClient::signedPost(const QString &path, const QByteArray &body)
{
    QMutexLocker lock(&m_signLock);
    SignedRequest out;
    // The body is always present here, so HASHDATA is always rewritten for this request.
    out.body = addKZHeaderWithBody(path, body);
    out.request = requestWithPath(path);
    out.request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    return out;
}

// The demo account and its customer numbers: login with a captcha, SMS codes,
// the bound-number list and the device reports.

#include "DemoData.h"

#include "AppConfig.h"
#include "KZThreeDESCrypt.h"
#include "TestPlatform.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QUrlQuery>

#include <memory>

namespace testplatform::DemoData {

namespace {

// Serves the demo account's side of the test platform: loadAccounts registers fixed answers and
// handlers for captcha and password logins, provider logins, registration and password changes,
// SMS codes, the bound-number list, customer data, device locks and the avatar. Every handler that
// changes something captures one shared AccountState, so a registration, a new binding or a lock
// made by one request is seen by every later request to the same platform. The only state kept
// outside memory is the set of locked devices, read from the platform's data folder once at load
// and rewritten on each lock change.
const QString kDemoPhone = QLatin1String(kDemoNameCode);
// The only password known before any registration; AccountState::passwords starts with it for
// kDemoPhone.
const QString kDemoPassword = QStringLiteral("demo1234");
// Drawn by captchaPng, so every character must be a decimal digit that can index kSegments; login
// compares it without regard to case.
const QString kCaptchaText = QStringLiteral("1234");
// Sent with the captcha image and required back, unchanged, as "GUID" by the captcha login.
const QString kCaptchaGuid = QStringLiteral("demo-captcha-guid");
// The one code every SMS endpoint hands out and every SMS check accepts.
const QString kSmsCode = QStringLiteral("123456");

// A bound customer number. id comes from AccountState::nextId; after setDefault at most one
// account per atype has isDefault set.
struct Account {
    QString id;
    QString number;
    qint32 atype = 1;
    bool isDefault = false;
    QString nickName;
};

// A group of the account list; bind accepts only an atype found in kCategories.
struct Category {
    qint32 atype;
    QString name;
    QString typeName;
};

// The order of this table is the order of the groups in the getAccountList answer.
const Category kCategories[] = {
    {1, QStringLiteral("居民用电"), QStringLiteral("低压居民")},
    {2, QStringLiteral("企业用电"), QStringLiteral("高压企业")},
};

// What one platform instance remembers between requests: the bound numbers,
// and the registered phone numbers with their passwords.
struct AccountState {
    // Seeded with two numbers by loadAccounts; bind appends, removeBinding deletes.
    QList<Account> accounts;
    // Phone number to plain-text password; registration inserts, the password changes overwrite.
    QHash<QString, QString> passwords{{kDemoPhone, kDemoPassword}};
    // Starts at 3 because the seeded accounts use ids 1 and 2; only ever incremented, so an id
    // freed by removeBinding is not given out again.
    qint32 nextId = 3;
    // Counts the multipart avatar uploads that uploadUserHead accepted.
    int avatarUploads = 0;
    // Device ids for which checkDeviceLocked fails; loaded from and saved to locked-devices.txt
    // when there is a data folder.
    QSet<QString> lockedDevices;
};

// Reads a member as text whether the page sent a string or a number; the 'g', 15 format keeps a
// number such as 3200000001 as "3200000001" rather than "3.2e+09". A missing member, or a boolean,
// array or object, gives an empty string.
QString member(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 15) : value.toString();
}

// Seven-segment digits, so that no font is needed to draw the captcha.
QByteArray captchaPng()
{
    // Segment letters lit for the digits 0 to 9: a top, b upper right, c lower right, d bottom, e
    // lower left, f upper left, g middle, matching the rectangles drawn below.
    static const char *const kSegments[] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                            "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    // Four digits start at x = 6, 24, 42 and 60, each 13 pixels wide, so the last ends at 73
    // inside the 80-pixel width.
    QImage image(80, 30, QImage::Format_RGB32);
    image.fill(QColor(235, 240, 250));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 60, 140));
    int x = 6;
    for (const QChar digit : kCaptchaText) {
        for (const char *s = kSegments[digit.digitValue()]; *s; ++s) {
            switch (*s) {
            case 'a':
                painter.drawRect(x, 4, 12, 2);
                break;
            case 'b':
                painter.drawRect(x + 11, 4, 2, 11);
                break;
            case 'c':
                painter.drawRect(x + 11, 14, 2, 12);
                break;
            case 'd':
                painter.drawRect(x, 24, 12, 2);
                break;
            case 'e':
                painter.drawRect(x, 14, 2, 12);
                break;
            case 'f':
                painter.drawRect(x, 4, 2, 11);
                break;
            case 'g':
                painter.drawRect(x, 14, 12, 2);
                break;
            }
        }
        x += 18;
    }
    painter.end();
    return pngBytes(image);
}

// A password as the pages send it: plain, or enciphered with the
// password-field key.
QString passwordOf(const QString &given)
{
    // Tries to decipher with the password-field key; when that fails or yields an empty string the
    // input is returned as it came, so a plain "demo1234" and its enciphered form both give
    // "demo1234".
    const std::optional<QString> plain = KZThreeDESCrypt::decrypt(given, AppConfig::shared().desPasswordKey());
    return plain && !plain->isEmpty() ? *plain : given;
}

// With provider set every check is skipped and the demo user is answered; otherwise needsCaptcha
// adds the captcha check before the credentials are read from the enciphered identiCode.
Answer login(const AccountState &state, const RecordedRequest &request, bool needsCaptcha, bool provider = false)
{
    const QJsonObject body = request.jsonBody();
    if (provider)
        return Answer::envelope(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("demo-user-1")},
            {QStringLiteral("tokenId"), QStringLiteral("demo-token-1")},
            {QStringLiteral("nameCode"), kDemoPhone},
            {QStringLiteral("name"), QStringLiteral("演示用户")},
            {QStringLiteral("nikeName"), QStringLiteral("演示")},
            {QStringLiteral("tel"), kDemoPhone},
        });
    if (needsCaptcha && (member(body, "GUID") != kCaptchaGuid ||
                         member(body, "checkCode").compare(kCaptchaText, Qt::CaseInsensitive) != 0))
        return Answer::failure(QStringLiteral("1000000"), QStringLiteral("验证码错误"));
    // A value that does not decipher, or is not a JSON object, leaves credentials empty, and the
    // random and timestamp check below then rejects it.
    const std::optional<QString> identity =
        KZThreeDESCrypt::decrypt(member(body, "identiCode"), AppConfig::shared().desIdentityKey());
    const QJsonObject credentials = QJsonDocument::fromJson(identity.value_or(QString()).toUtf8()).object();
    // A code without its nonce and time is no code the app makes.
    if (member(credentials, "random").isEmpty() || member(credentials, "timestamp").isEmpty())
        return Answer::failure(QStringLiteral("1000007"), QStringLiteral("用户名或密码错误"));
    const QString phone = member(credentials, "nameCode");
    const QString given = member(credentials, "password");
    // The password is accepted as stored or after passwordOf deciphers it; an unknown phone fails
    // with the same code and message as a wrong password.
    if (!state.passwords.contains(phone) ||
        (given != state.passwords.value(phone) && passwordOf(given) != state.passwords.value(phone)))
        return Answer::failure(QStringLiteral("1000007"), QStringLiteral("用户名或密码错误"));
    // The demo phone gets the fixed demo ids; any other registered phone, say 13800000000, gets
    // "user-13800000000" and "token-13800000000", its phone as name and no nickname.
    const bool demo = phone == kDemoPhone;
    return Answer::envelope(QJsonObject{
        {QStringLiteral("id"), demo ? QStringLiteral("demo-user-1") : QStringLiteral("user-") + phone},
        {QStringLiteral("tokenId"), demo ? QStringLiteral("demo-token-1") : QStringLiteral("token-") + phone},
        {QStringLiteral("nameCode"), phone},
        {QStringLiteral("name"), demo ? QStringLiteral("演示用户") : phone},
        {QStringLiteral("nikeName"), demo ? QStringLiteral("演示") : QString()},
        {QStringLiteral("tel"), phone},
        {QStringLiteral("email"), QStringLiteral("")},
        {QStringLiteral("status"), QStringLiteral("1")},
        {QStringLiteral("isLocked"), QStringLiteral("0")},
        {QStringLiteral("regType"), QStringLiteral("1002")},
    });
}

// The provider login: the WeChat demo's open id or token and the QQ demo's
// open id stand for the demo account; the Sina Weibo demo users for the demo
// account or for an account without a phone number.
Answer providerLogin(const RecordedRequest &request)
{
    // The identity is deciphered and parsed as in login, but the key member is unionId, checked
    // against loginType.
    const QJsonObject body = request.jsonBody();
    const std::optional<QString> identity =
        KZThreeDESCrypt::decrypt(member(body, "identiCode"), AppConfig::shared().desIdentityKey());
    const QJsonObject credentials = QJsonDocument::fromJson(identity.value_or(QString()).toUtf8()).object();
    const QString unionId = member(credentials, "unionId");
    const QString type = member(body, "loginType");
    // Only these pairs match: type 4 with either WeChat value, type 5 with the QQ open id, type 6
    // with either Weibo user.
    const bool known = (type == QLatin1String("4") && (unionId == QLatin1String("demo-wechat-openid") ||
                                                       unionId == QLatin1String("demo-wechat-token"))) ||
                       (type == QLatin1String("5") && unionId == QLatin1String("demo-qq-openid")) ||
                       (type == QLatin1String("6") &&
                        (unionId == QLatin1String("demo-weibo-uid") || unionId == QLatin1String("demo-weibo-nophone")));
    // A known pair still fails without the nonce and time, or when appCode is not "1".
    if (member(credentials, "random").isEmpty() || member(credentials, "timestamp").isEmpty() || !known ||
        member(body, "appCode") != QLatin1String("1"))
        return Answer::failure(QStringLiteral("1000007"), QStringLiteral("第三方账号未绑定"));
    // This Weibo user answers as its own account with an empty tel; the other known users fall
    // through to the demo account.
    if (unionId == QLatin1String("demo-weibo-nophone"))
        return Answer::envelope(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("weibo-user-2")},
            {QStringLiteral("tokenId"), QStringLiteral("weibo-token-2")},
            {QStringLiteral("nameCode"), QStringLiteral("weibo-user-2")},
            {QStringLiteral("name"), QStringLiteral("微博用户")},
            {QStringLiteral("tel"), QString()},
        });
    // login with provider set reads neither the state nor the request, so an empty state serves.
    static const AccountState unused; // a provider login reads no phone accounts
    return login(unused, request, false, true);
}

// The demo account's picture: a blue disc with a white bolt.
QByteArray avatarPng()
{
    // Premultiplied ARGB with a transparent fill, so the corners outside the disc stay clear.
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1e, 0x7c, 0xe8));
    painter.drawEllipse(QRectF(0, 0, 120, 120));
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygonF{{70, 18}, {34, 66}, {58, 66}, {48, 104}, {88, 52}, {64, 52}});
    painter.end();
    return pngBytes(image);
}

// Groups the bound numbers by category in kCategories order and leaves out a category with no
// numbers; typeCount counts only the groups kept, so with only atype 1 numbers bound it is 1. The
// answer is built here in its own succ and result shape rather than through Answer::envelope.
QJsonObject accountList(const AccountState &state)
{
    QJsonArray categories;
    for (const Category &category : kCategories) {
        QJsonArray list;
        for (const Account &account : state.accounts) {
            if (account.atype != category.atype)
                continue;
            list.append(QJsonObject{
                {QStringLiteral("id"), account.id},
                {QStringLiteral("account"), account.number},
                {QStringLiteral("atype"), account.atype},
                {QStringLiteral("isDefault"), account.isDefault ? 1 : 0},
                {QStringLiteral("atypeName"), category.typeName},
                {QStringLiteral("nickName"), account.nickName},
            });
        }
        if (!list.isEmpty())
            categories.append(QJsonObject{{QStringLiteral("name"), category.name}, {QStringLiteral("list"), list}});
    }
    return QJsonObject{
        {QStringLiteral("succ"), true},
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                               {QStringLiteral("msg"), QString()},
                                               {QStringLiteral("typeCount"), categories.size()},
                                               {QStringLiteral("data"), categories}}},
    };
}

Answer ok()
{
    // An envelope around an empty object, the success answer of every handler that returns
    // nothing.
    return Answer::envelope(QJsonObject());
}

} // namespace

void loadAccounts(TestPlatform &platform)
{
    // Shared by every handler lambda below that captures it, so it lives as long as any of them is
    // registered.
    auto state = std::make_shared<AccountState>();
    state->accounts = {
        {QStringLiteral("1"), QStringLiteral("3200000001"), 1, true, QStringLiteral("家")},
        {QStringLiteral("2"), QStringLiteral("3200000002"), 2, false, QStringLiteral("公司")},
    };

    // Drawn once; QString::fromLatin1 maps each PNG byte to one character, so the "io" text
    // carries the raw bytes unchanged.
    const QByteArray png = captchaPng();
    platform.setAnswer(servicePath("user/getCheckImage2.do"),
                       Answer::envelope(QJsonObject{{QStringLiteral("GUID"), kCaptchaGuid},
                                                    {QStringLiteral("io"), QString::fromLatin1(png)}}));
    // V2 requires the captcha, V3 the same login without it, V4 the provider login.
    platform.setHandler(servicePath("extuser/userLoginV2.do"),
                        [state](const RecordedRequest &request) { return login(*state, request, true); });
    platform.setHandler(servicePath("extuser/userLoginV3.do"),
                        [state](const RecordedRequest &request) { return login(*state, request, false); });
    platform.setHandler(servicePath("extuser/userLoginV4.do"), providerLogin);
    // The picture lies under the download root, which the app joins with one more "/".
    const QByteArray avatar = avatarPng();
    // Both spellings are registered, so the app's extra "/" reaches the same handler.
    for (const char *path : {"/zurodirform-web/category/download.do", "/zurodirform-web//category/download.do"})
        platform.setHandler(QLatin1String(path), [avatar](const RecordedRequest &request) {
            const QUrlQuery query(request.query);
            // Only the demo phone's type 9 picture exists; any other query gets a 404.
            if (query.queryItemValue(QStringLiteral("nameCode"), QUrl::FullyDecoded) != kDemoPhone ||
                query.queryItemValue(QStringLiteral("type")) != QLatin1String("9"))
                return Answer::raw(404, "no such picture\n");
            return Answer{200, "image/png", {}, avatar};
        });
    platform.setAnswer(servicePath("user/cancleLogin.do"), ok());

    // Registrations and changed passwords last as long as the platform runs.
    const auto unknownPhone = [] {
        // The answer shared by the handlers that need an already registered phone.
        return Answer::failure(QStringLiteral("2000011"), QStringLiteral("该手机号未注册"));
    };
    platform.setHandler(servicePath("extuser/registerAccount2.do"), [state](const RecordedRequest &request) {
        const QJsonObject body = request.jsonBody();
        const QString phone = member(body, "phoneNum");
        const QString password = passwordOf(member(body, "pdmm"));
        // The phone must be exactly 11 characters and the password non-empty after deciphering; a
        // phone already known fails with 2000010 and keeps its password.
        if (phone.size() != 11 || password.isEmpty())
            return Answer::failure(QStringLiteral("2000012"), QStringLiteral("注册信息有误"));
        if (state->passwords.contains(phone))
            return Answer::failure(QStringLiteral("2000010"), QStringLiteral("该手机号已注册"));
        state->passwords.insert(phone, password);
        return ok();
    });
    platform.setHandler(servicePath("extuser/changePd2.do"), [state, unknownPhone](const RecordedRequest &request) {
        const QJsonObject body = request.jsonBody();
        const QString phone = member(body, "phoneNum");
        const QString password = passwordOf(member(body, "pdmm"));
        // Resetting by SMS asks for no old password: an unknown phone fails first, then an empty
        // password.
        if (!state->passwords.contains(phone))
            return unknownPhone();
        if (password.isEmpty())
            return Answer::failure(QStringLiteral("2000012"), QStringLiteral("密码有误"));
        state->passwords.insert(phone, password);
        return ok();
    });
    platform.setHandler(servicePath("extuser/changePdByOld2.do"),
                        [state, unknownPhone](const RecordedRequest &request) {
                            const QJsonObject body = request.jsonBody();
                            const QString phone = member(body, "phoneNum");
                            if (!state->passwords.contains(phone))
                                return unknownPhone();
                            // The old password goes through passwordOf as well, so it may come
                            // plain or enciphered; only then is the new one checked and stored.
                            if (passwordOf(member(body, "oldPdmm")) != state->passwords.value(phone))
                                return Answer::failure(QStringLiteral("1000008"), QStringLiteral("旧密码错误"));
                            const QString renewed = passwordOf(member(body, "newPdmm"));
                            if (renewed.isEmpty())
                                return Answer::failure(QStringLiteral("2000012"), QStringLiteral("密码有误"));
                            state->passwords.insert(phone, renewed);
                            return ok();
                        });

    platform.setHandler(servicePath("extuser/getVerificationCode.do"), [state](const RecordedRequest &request) {
        // The registration code is refused to a registered phone, while the forgotten-password
        // code below is refused to an unregistered one.
        if (state->passwords.contains(member(request.jsonBody(), "phoneNum")))
            return Answer::failure(QStringLiteral("2000010"), QStringLiteral("该手机号已注册"));
        return Answer::envelope(kSmsCode);
    });
    platform.setHandler(servicePath("extuser/getCodeByForget.do"),
                        [state, unknownPhone](const RecordedRequest &request) {
                            if (!state->passwords.contains(member(request.jsonBody(), "phoneNum")))
                                return unknownPhone();
                            return Answer::envelope(kSmsCode);
                        });
    // The code for binding a phone is sent whatever the number.
    platform.setAnswer(servicePath("extuser/getVerCodeForBingTel.do"), Answer::envelope(kSmsCode));
    // Builds a check for the endpoint's own field name; any value but kSmsCode fails with 1000000.
    const auto checkCode = [](const char *field) {
        return [field](const RecordedRequest &request) {
            return member(request.jsonBody(), field) == kSmsCode
                       ? ok()
                       : Answer::failure(QStringLiteral("1000000"), QStringLiteral("短信验证码错误"));
        };
    };
    platform.setHandler(servicePath("extuser/validateSMSCode.do"), checkCode("smsCode"));
    platform.setHandler(servicePath("extuser/userBindingTel.do"), checkCode("checkCode"));

    platform.setHandler(servicePath("extuser/getAccountList.do"),
                        [state](const RecordedRequest &) { return Answer::json(accountList(*state)); });
    platform.setHandler(servicePath("extuser/setDefault.do"), [state](const RecordedRequest &request) {
        const QString number = member(request.jsonBody(), "account");
        // Numbers are matched as text, and the first match decides the type whose default changes.
        const auto chosen = std::find_if(state->accounts.cbegin(), state->accounts.cend(),
                                         [&number](const Account &a) { return a.number == number; });
        if (chosen == state->accounts.cend())
            return Answer::failure(QStringLiteral("2000001"), QStringLiteral("户号未绑定"));
        // One default per account type.
        const qint32 atype = chosen->atype;
        // Only accounts of the chosen type change, so setting a type 1 default leaves the type 2
        // default as it was.
        for (Account &account : state->accounts) {
            if (account.atype == atype)
                account.isDefault = account.number == number;
        }
        return ok();
    });
    platform.setHandler(servicePath("extuser/removeBinding.do"), [state](const RecordedRequest &request) {
        const QString number = member(request.jsonBody(), "account");
        // removeIf gives the count removed, so 0 means the number was not bound; removing the
        // default account does not make another one default.
        if (!state->accounts.removeIf([&number](const Account &a) { return a.number == number; }))
            return Answer::failure(QStringLiteral("2000001"), QStringLiteral("户号未绑定"));
        return ok();
    });
    const auto bind = [state](const RecordedRequest &request) {
        const QJsonObject body = request.jsonBody();
        Account account;
        account.number = member(body, "account");
        // A missing or non-numeric atype becomes 0, which no category has, so it is rejected
        // below.
        account.atype = member(body, "atype").toInt();
        account.nickName = member(body, "nickName");
        const bool knownType = std::any_of(std::begin(kCategories), std::end(kCategories),
                                           [&account](const Category &c) { return c.atype == account.atype; });
        if (account.number.isEmpty() || !knownType)
            return Answer::failure(QStringLiteral("2000002"), QStringLiteral("户号或类别有误"));
        // A number already bound fails with 2000003 whatever its type.
        if (std::any_of(state->accounts.cbegin(), state->accounts.cend(),
                        [&account](const Account &a) { return a.number == account.number; }))
            return Answer::failure(QStringLiteral("2000003"), QStringLiteral("户号已绑定"));
        account.id = QString::number(state->nextId++);
        // Only the first account bound into an empty list becomes default, whatever its type.
        account.isDefault = state->accounts.isEmpty();
        state->accounts.append(account);
        return ok();
    };
    platform.setHandler(servicePath("extuser/bindingAccount.do"), bind);
    // The customer's password comes enciphered with the password-field key,
    // with the SMS code the demo sends.
    platform.setHandler(servicePath("extuser/bindingAccount2.do"), [bind](const RecordedRequest &request) {
        const QJsonObject body = request.jsonBody();
        // The customer's password must decipher to a non-empty string, and the SMS code is checked
        // only after that; both checks run before bind's own.
        const std::optional<QString> password =
            KZThreeDESCrypt::decrypt(member(body, "pwd"), AppConfig::shared().desPasswordKey());
        if (!password || password->isEmpty())
            return Answer::failure(QStringLiteral("2000005"), QStringLiteral("户号密码错误"));
        if (member(body, "validateCode") != kSmsCode)
            return Answer::failure(QStringLiteral("1000000"), QStringLiteral("短信验证码错误"));
        return bind(request);
    });
    // The customer data of a bound number.
    platform.setHandler(servicePath("user/queryBusUserInfoByName.do"), [state](const RecordedRequest &request) {
        // Only a bound number has customer data; the fields are fixed per atype, with atype 1
        // giving the residential values and any other the business ones.
        const QString number = member(request.jsonBody(), "userNo");
        const auto it = std::find_if(state->accounts.cbegin(), state->accounts.cend(),
                                     [&number](const Account &a) { return a.number == number; });
        if (it == state->accounts.cend())
            return Answer::failure(QStringLiteral("2000001"), QStringLiteral("户号未绑定"));
        const QJsonObject customer{
            {QStringLiteral("consNo"), number},
            {QStringLiteral("consName"), it->atype == 1 ? QStringLiteral("张明") : QStringLiteral("明远电子有限公司")},
            {QStringLiteral("elecAddr"), QStringLiteral("南京市玄武区中山路 %1 号").arg(number.right(2))},
            {QStringLiteral("consSortCode"), it->atype == 1 ? QStringLiteral("03") : QStringLiteral("01")},
            {QStringLiteral("orgNo"), QStringLiteral("32101")},
            {QStringLiteral("voltCode"), it->atype == 1 ? QStringLiteral("AC00101") : QStringLiteral("AC00102")},
            {QStringLiteral("contractCap"), it->atype == 1 ? QStringLiteral("8") : QStringLiteral("315")},
            {QStringLiteral("orgName"), QStringLiteral("南京供电公司")},
            {QStringLiteral("elecType"),
             it->atype == 1 ? QStringLiteral("居民生活用电") : QStringLiteral("一般工商业用电")},
            {QStringLiteral("countyCode"), QStringLiteral("320102")},
        };
        // userNote carries the whole customer object as compact JSON text inside the envelope.
        return Answer::envelope(QJsonObject{
            {QStringLiteral("name"), customer.value(QStringLiteral("consName"))},
            {QStringLiteral("userNote"), QString::fromUtf8(QJsonDocument(customer).toJson(QJsonDocument::Compact))},
        });
    });

    // The device check at every start: "1000004" for a device locked through
    // kDeviceLockPath, success for any other. With a data folder the locks
    // outlast the platform, as the app asks only when it starts.
    QPointer<TestPlatform> owner(&platform);
    // The QPointer turns null when the platform is destroyed, so a handler left running then gets
    // an empty path and keeps its locks only in memory.
    const auto lockFile = [owner] {
        return owner && !owner->dataFolder().isEmpty() ? owner->dataFolder() + QStringLiteral("/locked-devices.txt")
                                                       : QString();
    };
    // Read once when the handlers are registered: one device id per line, trimmed, blank lines
    // skipped.
    if (!lockFile().isEmpty()) {
        QFile file(lockFile());
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    state->lockedDevices.insert(QString::fromUtf8(line.trimmed()));
    }
    platform.setHandler(servicePath("user/checkDeviceLocked.do"), [state](const RecordedRequest &request) {
        if (state->lockedDevices.contains(member(request.jsonBody(), "deviceId")))
            return Answer::failure(QStringLiteral("1000004"), QStringLiteral("该设备已被锁定"));
        return ok();
    });
    platform.setHandler(QLatin1String(kDeviceLockPath), [state, lockFile](const RecordedRequest &request) {
        const QUrlQuery query(request.query);
        const QString device = query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded);
        if (device.isEmpty())
            return Answer::raw(400, "deviceId is missing\n");
        // Only "locked=0" unlocks; any other value, or none, locks the device.
        if (query.queryItemValue(QStringLiteral("locked")) == QLatin1String("0"))
            state->lockedDevices.remove(device);
        else
            state->lockedDevices.insert(device);
        // QSaveFile replaces the file whole on commit, with the ids sorted one per line; if saving
        // fails the answer is 500 but the change already made in memory stays.
        if (const QString path = lockFile(); !path.isEmpty()) {
            QSaveFile file(path);
            QStringList devices(state->lockedDevices.cbegin(), state->lockedDevices.cend());
            devices.sort();
            if (!file.open(QIODevice::WriteOnly) || file.write(devices.join(QLatin1Char('\n')).toUtf8() + '\n') < 0 ||
                !file.commit())
                return Answer::raw(500, "cannot keep the lock\n");
        }
        // Reports the device's state after the change.
        return Answer::json(QJsonObject{{QStringLiteral("deviceId"), device},
                                        {QStringLiteral("locked"), state->lockedDevices.contains(device)}});
    });

    platform.setAnswer(servicePath("category/uploadappinfo.do"),
                       Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
    platform.setAnswer(servicePath("user/bindPushToken.do"), ok());
    platform.setAnswer(servicePath("user/saveAppUnreadMsgNum.do"), ok());
    platform.setHandler(servicePath("extuser/uploadUserHead.do"), [state](const RecordedRequest &request) {
        // Only the Content-Type prefix is checked; the upload's parts are not read.
        if (!request.header("Content-Type").startsWith("multipart/form-data"))
            return Answer::failure(QStringLiteral("2000004"), QStringLiteral("头像上传失败"));
        ++state->avatarUploads;
        return ok();
    });
}

} // namespace testplatform::DemoData

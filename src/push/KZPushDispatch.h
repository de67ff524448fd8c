#pragma once

#include "KZAppModel.h"
#include "KZPkidFilter.h"
#include "PushSessionInfo.h"
#include "XmppElement.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class KZXMPPManager;

// One push message as the push service sends it: the texts of its children.
struct PushMessage {
    QString stanzaId;
    QString from;
    qint64 subjectType = 0; // KZPushSubjectType; 0 when missing or not a number
    QString body;
    QString timeText; // local "yyyy-MM-dd HH:mm:ss" of pushtime
    QString type;
    QString version;
    QString appId;
    QString address; // percent-decoded
    QString title;
    QString subtitle;
    QString subUrl;
    QString sendTarget;
    QString nameCode;
    QString pkid;
    bool hasAppId = false;

    static PushMessage fromStanza(const xmpp::Element &message);
};

enum KZPushSubjectType : qint64 {
    KZPushSubjectSystemNotice = 1,
    KZPushSubjectAppMessage = 2,
    KZPushSubjectAppLinkMessage = 3,
    KZPushSubjectDeviceCommand = 4,
    KZPushSubjectLoginElsewhere = 5,
};

// The package of an announced update, as the platform's details answer gives it.
struct PushUpdateDetails {
    QString downloadUrl;
    QString hash;
};

// What dispatch needs beyond the stream and the database: the screen, the
// device lock, sound, the tab interface, the platform and the clock. The
// shell fills them; tests record them. Every hook may be left empty.
struct PushDispatchHooks {
    // A one-button alert with a title and no message; pressed(buttonIndex)
    // once it is tapped.
    std::function<void(const QString &title, const QString &button, std::function<void(int)> pressed)> showAlert;
    // The same for the wipe's alert, which stands in front of everything
    // (the locks too) and holds every input until tapped. Empty: showAlert.
    std::function<void(const QString &title, const QString &button, std::function<void(int)> pressed)> showWipeAlert;
    std::function<void()> lockDevice;
    std::function<void()> unlockDevice;
    std::function<void()> playSound;
    std::function<void()> vibrate;
    // Back to the first tab after a login elsewhere.
    std::function<void()> selectFirstTab;
    // Ends the process after the wipe; by default at once, with that status.
    std::function<void(int status)> exitProcess;
    // Asks the platform for the app's package; answer(nullopt) on failure.
    // By default the app-details request.
    std::function<void(const QString &appId, std::function<void(std::optional<PushUpdateDetails>)> answer)>
        fetchUpdateDetails;
    // The local clock; by default the current time.
    std::function<QDateTime()> now;
    // The shake-to-open app went off line: the session forgets the choice
    // (the settings table is updated here).
    std::function<void()> shakeAppCleared;
};

// The receiving half of the push client: every message and IQ the manager
// hears is checked (sender, addressee, repeats), acknowledged and turned into
// stored notices, app messages, update marks, device locks, the wipe or the
// end of a login signed in elsewhere. Main thread.
class KZPushDispatch : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kSaveCurrentTimeKey = "SaveCurrentTime";
    static constexpr const char *kPkidFileName = "pkid.plist";
    static constexpr const char *kLockNamespace = "switch:location";
    static constexpr int kWipeAlertTag = 1;
    static constexpr int kLoginElsewhereAlertTag = 2;

    KZPushDispatch(KZXMPPManager *manager, PushDispatchHooks hooks, QObject *parent = nullptr);
    ~KZPushDispatch() override;

    // A message stanza from the stream.
    void messageReceived(const xmpp::Element &stanza);
    // An IQ get or set from the stream; answered here.
    void iqReceived(const xmpp::Element &iq);
    // The answer to one of the alerts shown by the dispatch.
    void alertView(int tag, int buttonIndex);

    void sendConfirmMessage(const QString &stanzaId, const QString &pkid, const QString &bodyType, const QString &type);
    void creatPkidPlist();
    bool isExistPkid(const QString &pkid);
    bool savePkidInPlist(const QString &pkid);
    // Sound and vibration by the settings, quiet hours (judged by the
    // message's send time text) and the one-second gate.
    void playSoundAndVibrate(const QString &sendTime);
    // True when no date was stored or now is at least 1 s after it; stores now.
    bool jugdeIfHavingMoreMsg(const std::optional<QDateTime> &lastDate);

    static QString jidWithNoResource(const QString &address);
    // Compares version texts numerically per dotted component: "2.10" is
    // newer than "2.9"; a missing component counts as 0.
    static int compareVersions(const QString &a, const QString &b);
    // Quiet hours let a sound through only when the "HH:mm" of the time text
    // "yyyy-MM-dd HH:mm:ss" lies strictly between 08:00 and 23:00.
    static bool isWithinSoundHours(const QString &timeText);

    // Messages and IQ that were dropped because of their sender.
    int forgedDropped() const { return m_forgedDropped; }

private:
    // The session as the manager's source gives it now.
    PushSessionInfo session() const;
    bool fromPushService(const QString &from) const;
    bool isAddressedHere(const PushMessage &message) const;
    void systemNotice(const PushMessage &message, const std::optional<KZAppModel> &app0);
    void appOffline(const PushMessage &message, const std::optional<KZAppModel> &app0);
    void appMessage(const PushMessage &message, const std::optional<KZAppModel> &app0);
    void updateNotice(const PushMessage &message, const KZAppModel &app);
    void appLinkMessage(const PushMessage &message);
    void deviceCommand(const PushMessage &message);
    void loginElsewhere();
    void wipe();
    void answerIq(const xmpp::Element &iq, bool ok);
    KZPkidFilter &filter();
    QDateTime now() const;

    QPointer<KZXMPPManager> m_manager;
    PushDispatchHooks m_hooks;
    std::unique_ptr<KZPkidFilter> m_filter;
    int m_forgedDropped = 0;
};

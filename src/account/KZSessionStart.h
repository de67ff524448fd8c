#pragma once

#include "UserInfoModel.h"

#include <QString>

#include <functional>

// What every successful login does to the session, whichever way the user
// came in: the user row, the values the next automatic login reads, the
// customer-number list, the behaviour event "306" and the announcement the
// portal and the "mine" tab wait for. The pages keep only their own screens
// (busy display, popping to the portal, the phone-binding step). Main thread.
class KZSessionStart {
public:
    enum class Kind {
        Phone,     // phone number, password and captcha
        Provider,  // WeChat, QQ or Sina Weibo
        Automatic, // the stored login at start-up
    };
    struct Login {
        Kind kind = Kind::Automatic;
        // Phone: what the automatic login sends next time.
        QString userName{};
        QString password{};
        // Provider: the platform's login type, "4" WeChat, "5" QQ, "6" Sina Weibo.
        QString providerType{};
    };

    // The announcement follows the answer by this much, so that the page has
    // left the screen when the portal redraws.
    static constexpr int kAnnounceDelayMilliseconds = 200;

    // After the request catalogue has taken a login answer in (account id,
    // token and name code are in GlobalData). A phone login announces
    // "loginSuccess" (the portal then marks the session logged in); a
    // provider login runs `announce` (the page's avatar and notification
    // step) instead; an automatic login is logged in at once.
    static void loginSucceeded(const UserInfoModel &user, const Login &login, std::function<void()> announce = {});

    // The state after a log-off: no user rows, no account id, token or name
    // code, automatic login off.
    static void signOut();

    // "extuser/getAccountList.do" for the session's account (as a user when
    // logged in, else as a guest); the answer rebuilds the customer numbers.
    static void requestAccountList();
    // The same with the user type given ("1002" user, "1003" guest).
    static void requestAccountList(const QString &userType);

    // A login's later step (the list and announcement, or the provider's
    // announcement) has not run yet. It outlives the page that logged in;
    // tests wait for it so that it runs against their own platform.
    static bool stepsPending();
};

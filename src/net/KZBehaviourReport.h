#pragma once

#include <QString>

// Who a behaviour event is about: the account's name code (the device id
// stands in for a guest), the device id and the program's version. Read on
// the main thread; a worker takes a copy made there.
struct KZBehaviourIdentity {
    QString nameCode{};
    QString deviceId{};
    QString version{};

    // The session's identity now; main thread only.
    static KZBehaviourIdentity current();
};

// One behaviour event as the platform receives it ("category/uploadappinfo.do").
struct KZBehaviourEvent {
    QString eventId{}; // "opt_type": "101" platform opened, "306" login, ...
    QString appId{};
    QString funid{};
    QString extend{};
    // What the event is, in the log line of its outcome ("打开平台").
    QString label{};
};

// Sends the event and logs whether the platform took it. Nothing else
// depends on the answer, so there is no completion.
void reportBehaviour(const KZBehaviourEvent &event, const KZBehaviourIdentity &who = KZBehaviourIdentity::current());

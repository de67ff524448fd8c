#pragma once

#include "HybridPlugin.h"

// Dials a telephone number for a web app, after the user confirms it.
class CDVPluginCall : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVPluginCall(CommandDelegate *commandDelegate);

    // True for a number of digits and "+*#" only.
    static bool isDialable(const QString &number);
    // The "tel:" address of a dialable number.
    static QUrl telUrl(const QString &number);

    // getCall: [0] the number. A number of other characters, or none, is
    // refused; otherwise the user is asked and "呼叫" opens the address. No reply.
    void getCall(const PluginCommand &command);
};

#pragma once

#include "HybridPlugin.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Requests of a web app to its own service through its node's ajax address,
// signed like the platform requests with the app's own code. The service's
// answer reaches the page unchanged.
class KZCDVAjaxRequest : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVAjaxRequest(CommandDelegate *commandDelegate);

    // [0] the app's code (the app table's code is sent, not the page's),
    // [1] the parameters (an object), [2] the service's server code. Fewer
    // than three: nothing, no reply. OK with the service's answer, or ERROR
    // without message.
    void ajaxRequest(const PluginCommand &command);     // parameters in the query
    void ajaxRequestPost(const PluginCommand &command); // parameters as a form body
    void postJSON(const PluginCommand &command);        // the same as ajaxRequestPost

    // "name=value" pairs joined by "&", every name and value percent-encoded
    // as UTF-8, in the order of `keys`; numbers in decimal, null as "".
    static QString encodedPairs(const QJsonObject &parameters, const QStringList &keys);
    // The base address followed by "?" and the pairs; the bare address for
    // no pairs.
    static QString urlConnect(const QString &base, const QJsonObject &parameters, const QStringList &keys);
    // The ajax address for the app: the head office's for an app it
    // serves, else the current node's. The node records stay as they are.
    static QString ajaxAddressForOpenApp(const QString &appId);

private:
    void request(const PluginCommand &command, bool form);
};

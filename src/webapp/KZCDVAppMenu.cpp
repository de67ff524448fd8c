#include "KZCDVAppMenu.h"

#include "CommandDelegate.h"
#include "NotificationCenter.h"
#include "WebAppNotifications.h"

#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace {

// The integer value of a text as the platform's own reading gives it: blanks
// first, a sign, then as many digits as follow ("1abc" and "1.5" are 1, "x1"
// is 0); too large a value stops at the int limits.
int leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    long long value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

KZCDVAppMenu::KZCDVAppMenu(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("setBackButton"), [this](const PluginCommand &command) { setBackButton(command); });
    addAction(QStringLiteral("exitApp"), [this](const PluginCommand &command) { exitApp(command); });
}

void KZCDVAppMenu::setBackButton(const PluginCommand &command)
{
    if (command.count() < 1 || !commandDelegate())
        return;
    const QJsonValue value = command.argumentAt(0);
    // The integer value of a number or of a text's leading digits.
    const int flag = value.isString() ? leadingInteger(value.toString()) : value.toInt(int(value.toDouble()));
    commandDelegate()->setPageHandlesBack(flag != 0);
}

void KZCDVAppMenu::exitApp(const PluginCommand &command)
{
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(WebAppNotifications::kQuitApp), QJsonObject{{QStringLiteral("callbackId"), command.callbackId()},
                                                                  {QStringLiteral("service"), command.service()},
                                                                  {QStringLiteral("action"), command.action()}});
}

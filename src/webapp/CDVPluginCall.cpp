/*
 * Lets a web app dial a number, but only after a confirmation alert that shows the number. getCall
 * accepts the number as text or as a JSON number and drops anything isDialable rejects. The tel:
 * address is built up front and opened only when the second button is pressed.
 */
#include "CDVPluginCall.h"

#include "AlertView.h"
#include "KZURLOpener.h"
#include "Logging.h"

#include <QRegularExpression>
#include <QUrl>

namespace {
const QString kCancel = QStringLiteral("取消");
const QString kCall = QStringLiteral("呼叫");
const QString kCannotCall = QStringLiteral("无法拨打电话");
} // namespace

CDVPluginCall::CDVPluginCall(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getCall"), [this](const PluginCommand &command) { getCall(command); });
}

bool CDVPluginCall::isDialable(const QString &number)
{
    // "+861*#" matches; "+86 10" fails because of the space, and 33 digits fail the length limit.
    static const QRegularExpression form(QStringLiteral("^[0-9+*#]{1,32}$"));
    return form.match(number).hasMatch();
}

QUrl CDVPluginCall::telUrl(const QString &number)
{
    // "#" would end the address: it goes percent-encoded.
    return QUrl::fromEncoded(QByteArrayLiteral("tel:") + QUrl::toPercentEncoding(number, "+*"), QUrl::StrictMode);
}

void CDVPluginCall::getCall(const PluginCommand &command)
{
    const QJsonValue argument = command.count() > 0 ? command.argumentAt(0) : QJsonValue();
    // A JSON number is truncated: 10086.9 gives "10086", and a negative one keeps its "-" and
    // fails the check.
    const QString number = argument.isDouble() ? QString::number(qint64(argument.toDouble())) : argument.toString();
    if (!isDialable(number)) {
        KZLOG_WARN("{}", "getCall: not a telephone number; nothing dialled");
        return;
    }
    auto *confirm = new AlertView(QString(), number, kCancel, {kCall});
    const QUrl url = telUrl(number);
    QObject::connect(confirm, &OverlayView::clickedButtonAtIndex, confirm, [url](int index) {
        // Index 0 is the cancel button; only index 1 dials.
        if (index == 1)
            KZURLOpener::openURLOrTell(url, kCannotCall);
    });
    confirm->show();
}

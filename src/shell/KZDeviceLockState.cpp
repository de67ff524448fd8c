#include "KZDeviceLockState.h"

#include "GlobalData.h"
#include "KZBaseHttpRequest.h"
#include "KZHttpRequest.h"
#include "KZLaunchTrace.h"
#include "KZRemoteScreen.h"

#include <QJsonObject>
#include <QPointer>

namespace {
const QString kLockedCode = QStringLiteral("1000004");
}

KZDeviceLockState::KZDeviceLockState(QObject *parent) : QObject(parent) {}

KZDeviceLockState::~KZDeviceLockState() = default;

void KZDeviceLockState::installRemoteLockHook()
{
    KZHttpRequest::setRemoteLockHook([] { return GlobalData::shareInstance().isLockAccout; },
                                     [] { KZRemoteScreen::shareInstance()->remoteLockScreen(); });
}

void KZDeviceLockState::checkDeviceLocked()
{
    launchTrace(QStringLiteral("checkDeviceLocked"));
    QPointer<KZDeviceLockState> self(this);
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(
        QStringLiteral("user/checkDeviceLocked.do"),
        QJsonObject{{QStringLiteral("deviceId"), GlobalData::shareInstance().deviceUUID}},
        [self](const QJsonValue &) {
            if (GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteUnlockScreen();
            if (self)
                emit self->deviceLockChecked();
        },
        [self](const std::optional<QString> &code, const std::optional<QString> &, const std::optional<KZHttpError> &) {
            if (code && *code == kLockedCode && !GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteLockScreen();
            if (self)
                emit self->deviceLockChecked();
        });
}

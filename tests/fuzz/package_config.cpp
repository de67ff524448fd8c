// The "config.xml" of a downloaded package: every reader of a manifest,
// whatever the file holds.

#include "FuzzTarget.h"

#include "WebAppManifest.h"

#include <QByteArray>

PORTAL_FUZZ_TARGET(package_config)
{
    // Each reader is called and its result dropped, so only a crash or a sanitizer finding fails
    // this target, never a wrong value.
    const WebAppManifest manifest =
        WebAppManifest::fromData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // A manifest that is not valid ends the input here, so the readers run only on valid ones.
    if (!manifest.isValid())
        return;
    (void)manifest.appId();
    (void)manifest.appName();
    (void)manifest.descrip();
    (void)manifest.icon();
    (void)manifest.version();
    (void)manifest.downloadUrl();
    (void)manifest.accountType();
    (void)manifest.appSize();
    (void)manifest.needLogin();
    (void)manifest.historyButton();
    (void)manifest.refreshButton();
    (void)manifest.delForbidden();
    (void)manifest.texts(QStringLiteral("location"));
    (void)manifest.number(QStringLiteral("appsize"));
}

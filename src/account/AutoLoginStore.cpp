#include "AutoLoginStore.h"

#include "CHKeychain.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "UserDefaults.h"

namespace {

const QString kItemName = QLatin1String(AutoLoginStore::kItem);

// Moves a value left in the defaults by an older version into the keychain.
// A value already in the keychain is newer and wins.
void migrateFromDefaults(const QString &itemName = kItemName)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const QVariant old = defaults.objectForKey(itemName);
    if (!old.isValid())
        return;
    if (!CHKeychain::load(itemName).isValid()) {
        CHKeychain::save(itemName, old.toString());
        if (!CHKeychain::load(itemName).isValid()) {
            // Keep it where it is rather than lose it.
            KZLOG_ERROR("saved {} cannot be moved into the keychain", itemName.toStdString());
            return;
        }
    }
    defaults.removeObjectForKey(itemName);
    defaults.synchronize();
    KZLOG_INFO("saved {} moved into the keychain", itemName.toStdString());
}

} // namespace

QString AutoLoginStore::lastPassword()
{
    migrateFromDefaults();
    const QString stored = CHKeychain::load(kItemName).toString();
    if (stored.isEmpty())
        return QString();
    return KZThreeDESCrypt::decrypt(stored).value_or(QString());
}

void AutoLoginStore::setLastPassword(const QString &password)
{
    CHKeychain::save(kItemName, KZThreeDESCrypt::encrypt(password));
    // An older copy must not come back at the next read.
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(kItemName).isValid()) {
        defaults.removeObjectForKey(kItemName);
        defaults.synchronize();
    }
}

void AutoLoginStore::removeLastPassword()
{
    CHKeychain::deleteItem(kItemName);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(kItemName).isValid()) {
        defaults.removeObjectForKey(kItemName);
        defaults.synchronize();
    }
}

QString AutoLoginStore::providerOpenId()
{
    const QString item = QLatin1String(kOpenIdItem);
    migrateFromDefaults(item);
    return CHKeychain::load(item).toString();
}

void AutoLoginStore::setProviderOpenId(const QString &openId)
{
    const QString item = QLatin1String(kOpenIdItem);
    CHKeychain::save(item, openId);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(item).isValid()) {
        defaults.removeObjectForKey(item);
        defaults.synchronize();
    }
}

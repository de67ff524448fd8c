#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The secure item store: one object per item name, kept in a file of its own
// in the app home's private keychain folder (mode 0600, replaced atomically).
// The item name is the item's service and account at once.
class CHKeychain {
public:
    static constexpr const char *kClassKey = "class";
    static constexpr const char *kServiceKey = "service";
    static constexpr const char *kAccountKey = "account";
    static constexpr const char *kAccessibleKey = "accessible";
    static constexpr const char *kGenericPasswordClass = "genp";
    static constexpr const char *kAccessibleAfterFirstUnlock = "afterFirstUnlock";

    // Describes the item: generic password, service and account = name,
    // accessible after the first unlock.
    static QVariantMap getKeychainQuery(const QString &name);
    // Replaces the whole item with the object; true once it is on disk.
    static bool save(const QString &name, const QVariant &object);
    // The stored object; an invalid QVariant when there is no item or it
    // cannot be read back.
    static QVariant load(const QString &name);
    // Removes the item. (Named so because "delete" is a C++ keyword.)
    static void deleteItem(const QString &name);

    // The file that holds the item; the name never chooses the folder.
    static QString itemPath(const QString &name);
};

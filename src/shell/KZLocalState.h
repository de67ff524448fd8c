#pragma once

// What the launch reads and prepares on this machine before any page: the
// user's stored settings, the folder of local packages (and the installs an
// exit interrupted), the device id in the keychain. Owned by the application
// delegate's launch; main thread.
class KZLocalState {
public:
    static constexpr const char *kKeychainItem = "com.app.outside";
    static constexpr const char *kDeviceTokenKey = "com.app.outside.devicetoken";

    // The stored settings rows into the session's setting model.
    static void getUserSettingMode();
    // Makes Documents/LocalAppFile, sets aside a link at the file store that
    // leads nowhere or out of Documents, and repairs interrupted installs.
    static void initLocalFile();
    // The stored device id, or a new one (stored) when none can be read.
    static void getDeviceToken();
    // Stores the session's device id, keeping a raised remote lock.
    static void saveDeviceToken();
};

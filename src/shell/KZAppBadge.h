#pragma once

// The program's badge: cleared when the user comes back, set to the unread
// count of the installed apps (and that count sent to the platform) when the
// program goes to the background. Main thread.
class KZAppBadge {
public:
    static void clearApplicationBadge();
    // Sets the badge to 1 and back to 0, which clears the notices shown.
    static void resetApplicationBadge();
    static void reportUnreadCount();
};

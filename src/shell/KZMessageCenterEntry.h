#pragma once

class NavigationController;

// The way into the message centre, the bundled web app "MsgCenter" run in the
// container; the portal's button calls it.
class KZMessageCenterEntry {
public:
    // Pushes the message centre on the stack (refused while a web app is open).
    static void openMessageCenter(NavigationController *navigationController);
};

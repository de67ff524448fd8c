#pragma once

class KZBaseViewController;
class NavigationController;

// The way into the message centre, the bundled web app "MsgCenter" run in the
// container. The portal's own button calls openMessageCenter.
class KZMessageCenterEntry {
public:
    // Pushes the message centre on the stack (refused while a web app is open).
    static void openMessageCenter(NavigationController *navigationController);
    // Adds the button "消息中心" below the page's content.
    static void addMessageCenterButton(KZBaseViewController *page);
};

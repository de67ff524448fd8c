#pragma once

class KZBaseViewController;

// The way into the app store until the app centre that opens it exists: a
// button on the portal page. Also puts the shell's web-app opener and back
// button into the store's pages.
class KZStoreEntry {
public:
    static void installStoreServices();
    // Adds the button "应用商店" below the page's content.
    static void addStoreButton(KZBaseViewController *page);
    // Pushes a new store page on the page's navigation stack.
    static void openStore(KZBaseViewController *page);
    // The way into the app centre until the portal's strip holds its "更多":
    // a button "应用中心" below the store button.
    static void addAppCentreButton(KZBaseViewController *page);
    static void openAppCentre(KZBaseViewController *page);
};

#pragma once

// Puts the shell's web-app opener and back button into the store's pages.
class KZStoreEntry {
public:
    static void installStoreServices();
};

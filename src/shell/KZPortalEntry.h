#pragma once

// Puts the shell's pages and helpers into the portal tab's hooks: the banner
// pages, the message centre, the web-app opener and back button, and the end
// of a Sina Weibo session. Made before each tab interface builds its pages.
class KZPortalEntry {
public:
    static void installPortalServices();
};

#pragma once

#include <functional>

class NavigationController;
class SinaWeibo;
class ViewController;

// Pages and sheets that the "mine" tab and the personal page lead to but that
// other folders provide. The program sets them at start-up; until one is set
// its row opens a page saying that the function is not available yet. Main
// thread.
namespace KZAccountHooks {

enum class Page {
    AccountCategory, // "应用账号管理": the customer-number categories
    Settings,        // "设置"
    FeedAndHelp,     // "帮助与反馈"
    About,           // "关于"
    ChangePassword,  // "更改密码"
};

using PageFactory = std::function<ViewController *()>;
// Opens the log-off sheet over the window for the given navigation stack.
using SheetOpener = std::function<void(NavigationController *superNavigation)>;
// Opens the share sheet of the download link from the given page.
using ShareOpener = std::function<void(ViewController *from)>;

// The application delegate's one Sina Weibo client object.
using SinaWeiboSource = std::function<SinaWeibo *()>;

void setPageFactory(Page page, PageFactory factory);
void setSinaWeiboSource(SinaWeiboSource source);
// The client; null until the program has set the source, or when it has none.
SinaWeibo *sinaWeibo();
void setLogOffSheet(SheetOpener opener);
void setShareSheet(ShareOpener opener);
bool hasPage(Page page);

// A new page of the kind; the not-available page when none is set.
ViewController *makePage(Page page);
// The sheets; without an opener, the not-available page is pushed on the stack.
void openLogOffSheet(NavigationController *superNavigation);
void openShareSheet(ViewController *from, NavigationController *stack);

} // namespace KZAccountHooks

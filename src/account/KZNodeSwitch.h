#pragma once

#include "KZAreaModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class KZBaseViewController;

// The change of the server node to another province, as the "mine" tab and
// the settings page offer it: a question, the province's node directory, the
// push stream closed, the session ended, the push token bound at the new
// node, the stream opened to its push server, the clients dropped, the home
// page web app removed and the tab interface built anew. The province is
// recorded only once its nodes have loaded. Owned by its page; main thread.
class KZNodeSwitch : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kSameNode = "当前已是%1节点服务";
    static constexpr const char *kConfirm = "您确定切换节点";
    static constexpr const char *kFailure = "节点服务获取失败";
    static constexpr const char *kRelogin = "节点已经变更，请重新登录";

    // What lives above the accounts: the push stream and the tab interface.
    struct Hooks {
        std::function<void()> disconnectPush{};
        std::function<void()> connectPush{};
        std::function<void()> rebuildMainView{};
    };
    static void setHooks(Hooks hooks);
    static const Hooks &hooks();

    explicit KZNodeSwitch(KZBaseViewController *page);

    // A province from the picker: a note when it is the current node's, else
    // the question. None does nothing.
    void changePickerData(const std::optional<KZAreaModel> &area);
    // The answer to the question: 0 leaves everything as it was.
    void alertView_clickedButtonAtIndex(int buttonIndex);
    void selectServerNode();
    // The home-page web app removed and the tab interface built anew.
    static void reInitMainTabPage();

    std::optional<KZAreaModel> selectAreaModel() const { return m_selectAreaModel; }

signals:
    // The node request answered (after the switch when it succeeded).
    void switched(bool ok);

private:
    void nodeLoaded(bool ok);

    QPointer<KZBaseViewController> m_page;
    std::optional<KZAreaModel> m_selectAreaModel;
};

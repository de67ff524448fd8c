#pragma once

#include "KZAppModel.h"
#include "KZAreaModel.h"
#include "KZBaseViewController.h"

#include <QPointer>

#include <functional>
#include <optional>

class KZNodeSwitch;
class KZSwitchButton;
class QLabel;
class QScrollArea;

// "个性化设定": the change of the server node and the switches of shake to
// open, the gesture password, quiet hours, notifications, sound and
// vibration. Each switch decides from the stored flag, writes GlobalData's
// settings record and then its column of T_DB_SHELLCONFIG. Main thread.
class KZSettingViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr const char *kPatternKey = "KeyForCurrentPatternToUnlock";

    // The province picker over the window; `chosen` gets the picked area.
    using PickerOpener =
        std::function<void(ViewController *page, std::function<void(const std::optional<KZAreaModel> &)> chosen)>;
    using PageFactory = std::function<ViewController *()>;
    // The program's province picker, gesture-password page and shake-app
    // page; without them the rows open a page saying they are not available.
    static void setProvincePicker(PickerOpener opener);
    static void setGesturePageFactory(PageFactory factory);
    static void setShakeAppPageFactory(PageFactory factory);

    explicit KZSettingViewController(QWidget *parent = nullptr);
    ~KZSettingViewController() override;

    static int numberOfRowsInSection(int section);
    void reloadData();
    // The texts of a row as shown, and its switch (null for the node row).
    QString rowText(int section, int row) const;
    KZSwitchButton *switchAt(int section, int row) const;
    QWidget *cellForRow(int section, int row) const;
    void didSelectRowAtIndexPath(int section, int row);

    // The switch actions.
    void rockSwithChange();
    void gesturesPwdSwithChange();
    void nigthModelSwithChange();
    void getMsgSwithChange();
    void voiceSwithChange();
    void vibrationSwithChange();

    // The node change: the picker's answer.
    void changePickerData(const std::optional<KZAreaModel> &area);
    KZNodeSwitch *nodeSwitch() const { return m_nodeSwitch; }
    void appOffline();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void pushPage(ViewController *page);
    KZSwitchButton *makeSwitch(const QString &name, void (KZSettingViewController::*action)());
    QString theme() const;

    QPointer<QScrollArea> m_tableView;
    QPointer<KZSwitchButton> m_rockSwitch;
    QPointer<KZSwitchButton> m_gespwdSwith;
    QPointer<KZSwitchButton> m_slientModelSwith;
    QPointer<KZSwitchButton> m_notificationSwith;
    QPointer<KZSwitchButton> m_soundSwith;
    QPointer<KZSwitchButton> m_shakeSwith;
    QList<QList<QWidget *>> m_cells;
    KZAppModel m_appModel;
    KZNodeSwitch *m_nodeSwitch = nullptr;
};

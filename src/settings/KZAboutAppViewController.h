#pragma once

#include "KZBaseViewController.h"
#include "KZUpdateVersionView.h"

#include <QPointer>

#include <functional>

class KZSettingRow;
class QLabel;

// "关于": the program's icon and version and the rows "功能介绍" and "引导页面".
// Every row tap runs the version check, which puts up the update prompt when
// the platform names a newer version than the running one. Main thread.
class KZAboutAppViewController : public KZBaseViewController {
    Q_OBJECT
public:
    using PageFactory = std::function<ViewController *()>;
    // Shows the guide pages inside the given page.
    using GuideOpener = std::function<void(ViewController *page)>;
    // The shell's feature introduction page and guide pages; without them the
    // rows only run the version check.
    static void setFeatureIntroFactory(PageFactory factory);
    static void setGuideOpener(GuideOpener opener);

    static constexpr int kRowHeight = 44;

    explicit KZAboutAppViewController(QWidget *parent = nullptr);
    ~KZAboutAppViewController() override;

    // "<display name> V<bundle version>.41"
    static QString versionText();

    QLabel *imageView() const { return m_imageView; }
    QLabel *versionLab() const { return m_versionLab; }
    QWidget *tableView() const { return m_tableView; }
    KZSettingRow *cellForRow(int row) const;
    // Whether the stored newest version is no newer than the running one.
    bool isNewestVersion() const { return m_isNewestVersion; }
    KZUpdateVersionView *updateVersionView() const { return m_updateVersionView; }

    void didSelectRowAtIndexPath(int row);
    void checkVersion();
    void removeGuideView();

protected:
    void viewDidLoad() override;

private:
    void layoutParts();

    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_versionLab;
    QPointer<QWidget> m_tableView;
    QList<KZSettingRow *> m_cells;
    bool m_isNewestVersion = true;
    QPointer<KZUpdateVersionView> m_updateVersionView;
};

#pragma once

#include "KZBaseViewController.h"

#include <QPointer>
#include <QStringList>

#include <functional>

class TableView;

// The list page that the offline install and the local file picker push:
// every entry below a folder, at any depth, one row each; choosing a row
// hands its full path (folder, "/", relative path) to the chooser, while the
// page itself stays as it is. The list is read once, when the view loads.
// Main thread.
class KZFileListViewController : public KZBaseViewController {
    Q_OBJECT
public:
    // Called with the chosen row's full path while the receiver lives.
    using Chooser = std::function<void(const QString &path)>;

    KZFileListViewController(const QString &title, const QString &folder, bool zipOnly, QWidget *parent = nullptr);

    void setChooser(QObject *receiver, Chooser chooser);
    QString folder() const { return m_folder; }
    QStringList offineArray() const { return m_offineArray; }
    TableView *offineTableView() const { return m_offineTableView; }
    void selectRow(int row);
    void backAction();

    // The paths below the folder, relative to it, depth first in name order
    // (a folder before what it holds; links to folders not followed); with
    // zipOnly only those whose last three characters are "zip". Empty for a
    // missing or unreadable folder.
    static QStringList entriesBelow(const QString &folder, bool zipOnly);

protected:
    void viewDidLoad() override;

private:
    QWidget *cellForRow(int row, QWidget *reusable);

    QString m_title;
    QString m_folder;
    bool m_zipOnly;
    QStringList m_offineArray;
    TableView *m_offineTableView = nullptr;
    QPointer<QObject> m_receiver;
    Chooser m_chooser;
};

// "应用本地安装": the zip packages below Documents/LocalAppFile.
class KZCDVOffineInstallViewController : public KZFileListViewController {
    Q_OBJECT
public:
    explicit KZCDVOffineInstallViewController(QWidget *parent = nullptr);
    static QString localAppFolder();
};

// "选择文件": every entry of the bundle folder "tmpLocalFile".
class KZCDVSelectMusicViewController : public KZFileListViewController {
    Q_OBJECT
public:
    explicit KZCDVSelectMusicViewController(QWidget *parent = nullptr);
    // The bundle folder; empty when the bundle has none.
    static QString localFileFolder();
};

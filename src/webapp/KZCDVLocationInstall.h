#pragma once

#include "HybridPlugin.h"

#include <QPointer>
#include <QString>

#include "KZFileListViewController.h"

// Told the full path of the file the user chose in the offline install list.
class KZCDVInstallViewDelegate {
public:
    virtual ~KZCDVInstallViewDelegate() = default;
    virtual void getFilePath(const QString &path) = 0;
};

// Installs web apps from zip packages that lie in Documents/LocalAppFile:
// the user chooses one in a native list, the page gets its path and asks for
// the installation, which runs only after the user says yes once more.
class KZCDVLocationInstall : public HybridPlugin, public KZCDVInstallViewDelegate {
    Q_OBJECT
public:
    explicit KZCDVLocationInstall(CommandDelegate *commandDelegate);

    // Pushes the list; the choice is answered OK with its full path, leaving
    // the list sends nothing.
    void selectLocationFile(const PluginCommand &command);
    // [0] a path the list of this page returned. 6 "安装的文件不存在" when
    // blank; after the user's yes 1 "文件安装成功" or 6 "安装失败"; 6 "安装失败"
    // for any other path or a no.
    void executeFileInstall(const PluginCommand &command);

    void getFilePath(const QString &path) override;

    QString fileCommandId() const { return m_fileCommandId; }
    KZCDVOffineInstallViewController *offineInstallVc() const { return m_offineInstallVc; }

private:
    void answerInstall(const PluginCommand &command, bool installed);

    QString m_fileCommandId;
    QPointer<KZCDVOffineInstallViewController> m_offineInstallVc;
};

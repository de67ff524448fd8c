#pragma once

#include "HybridPlugin.h"

#include <QPointer>
#include <QString>

#include "KZFileListViewController.h"

// Told the full path of the entry the user chose in the local file list.
class KZCDVSelectMusicDelegate {
public:
    virtual ~KZCDVSelectMusicDelegate() = default;
    virtual void getFilePath(const QString &path) = 0;
};

// Lets the page's user choose one of the entries the program ships in its
// bundle folder "tmpLocalFile"; the page gets the chosen entry's full path.
class KZCDVLocalMusic : public HybridPlugin, public KZCDVSelectMusicDelegate {
    Q_OBJECT
public:
    explicit KZCDVLocalMusic(CommandDelegate *commandDelegate);

    // Pushes the list; the choice is answered OK with its full path, leaving
    // the list sends nothing.
    void selectLocalFile(const PluginCommand &command);
    void getFilePath(const QString &path) override;

    QString fileCommandId() const { return m_fileCommandId; }
    KZCDVSelectMusicViewController *selectVc() const { return m_selectVc; }

private:
    QString m_fileCommandId;
    QPointer<KZCDVSelectMusicViewController> m_selectVc;
};

/*
 * Lets a page pick one file from a native list. selectLocalFile remembers the callback id and
 * pushes the list onto the page's navigation. The list's chooser calls getFilePath, which pops the
 * list, records the path in KZPickedFiles and answers OK with the path.
 */
#include "KZCDVLocalMusic.h"

#include "CommandDelegate.h"
#include "KZBaseViewController.h"
#include "KZFileListViewController.h"
#include "KZPickedFiles.h"
#include "NavigationController.h"

KZCDVLocalMusic::KZCDVLocalMusic(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("selectLocalFile"), [this](const PluginCommand &command) { selectLocalFile(command); });
}

void KZCDVLocalMusic::selectLocalFile(const PluginCommand &command)
{
    // The id is stored before the navigation check, so a page without navigation gets no answer at
    // all.
    m_fileCommandId = command.callbackId();
    KZBaseViewController *page = viewController();
    NavigationController *navigation = page ? page->navigationController() : nullptr;
    if (!navigation)
        return;
    auto *list = new KZCDVSelectMusicViewController;
    list->setChooser(this, [this](const QString &path) { getFilePath(path); });
    m_selectVc = list;
    navigation->pushViewController(list, true);
}

void KZCDVLocalMusic::getFilePath(const QString &path)
{
    if (m_selectVc) {
        if (NavigationController *navigation = m_selectVc->navigationController())
            navigation->popViewController(true);
    }
    // The user chose it: the page may send it on.
    if (KZPickedFiles *picked = KZPickedFiles::of(commandDelegate()))
        picked->addReturned(path);
    // Answers with the id of the last selectLocalFile; an empty id sends nothing.
    if (commandDelegate() && !m_fileCommandId.isEmpty())
        commandDelegate()->sendPluginResult(PluginResult::ok(path), m_fileCommandId);
}

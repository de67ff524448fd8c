#include "KZDamageNotices.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "DamagedFiles.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

bool g_telling = false;

// What was set aside (and logged) since the last notice, in plain words.
void tellWhatWasSetAside()
{
    if (!g_telling)
        return;
    QStringList notices = DamagedFiles::takeNotices();
    if (notices.isEmpty())
        return;
    notices.removeDuplicates();
    notices << QStringLiteral("损坏的文件已另存在原处旁边。");
    auto *alert = new AlertView(QStringLiteral("提示"), notices.join(u'\n'), QStringLiteral("知道了"));
    alert->show();
    AppDelegate::trace(QStringLiteral("setAsideTold"));
}

void tellSoon()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { tellWhatWasSetAside(); }, Qt::QueuedConnection);
}

} // namespace

void KZDamageNotices::start()
{
    g_telling = true;
    tellSoon();
    // Noted on any thread; told on the main thread.
    DamagedFiles::setNoticeHandler(tellSoon);
}

void KZDamageNotices::stop()
{
    g_telling = false;
    DamagedFiles::setNoticeHandler({});
}

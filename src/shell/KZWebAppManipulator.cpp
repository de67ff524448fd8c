/*
 * Holds the process-wide starter for installed web apps and the placeholder page it pushes.
 * defaultCommand and setDefaultCommand share one shared pointer under a mutex. startWebAppIn
 * checks the start page against the app folder with isPageInside, normalizes it with startPageFor
 * and pushes a KZWebAppPlaceholderPage. While that page is on screen it sets GlobalData's
 * isStartApp, which KZWindow::shake reads to ignore shakes. A user who must log in first gets a
 * button that pushes the login page onto the same stack.
 */
#include "KZWebAppManipulator.h"

#include "GlobalData.h"
#include "KZFileManager.h"
#include "KZLoginViewController.h"
#include "Logging.h"
#include "NavigationController.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Guards g_command for both the lazy creation and the replacement.
QMutex g_commandLock;
std::shared_ptr<KZWebAppManipulator> g_command;

} // namespace

KZWebAppManipulator::~KZWebAppManipulator() = default;

std::shared_ptr<KZWebAppManipulator> KZWebAppManipulator::defaultCommand()
{
    QMutexLocker lock(&g_commandLock);
    if (!g_command)
        g_command = std::make_shared<KZWebAppManipulator>();
    // A copy of the shared pointer is returned, so a caller keeps its starter alive even after
    // setDefaultCommand replaces it.
    return g_command;
}

void KZWebAppManipulator::setDefaultCommand(std::shared_ptr<KZWebAppManipulator> command)
{
    QMutexLocker lock(&g_commandLock);
    // An empty pointer here makes the next defaultCommand build a fresh default.
    g_command = std::move(command);
}

QString KZWebAppManipulator::startPageFor(const QString &html)
{
    // Whitespace-only text counts as blank: "  " gives "/index.html", while "main.html" gives
    // "/main.html".
    if (html.trimmed().isEmpty())
        return QStringLiteral("/index.html");
    return QLatin1Char('/') + html;
}

bool KZWebAppManipulator::isPageInside(const QString &folder, const QString &html)
{
    if (html.trimmed().isEmpty())
        return true;
    // The container opens folder + "/" + page; only the file part names a path.
    const qsizetype end = html.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    // The first '?' or '#' ends the file part: "sub/a.html?x=1" checks "sub/a.html" inside the
    // folder.
    const QString file = end < 0 ? html : html.left(end);
    // A page that starts with '?' or '#' has no file part and is refused.
    if (file.isEmpty())
        return false;
    return KZFileManager::isPathInside(folder + QLatin1Char('/') + file, folder);
}

void KZWebAppManipulator::startWebAppIn(const QString &path, NavigationController *navigationController,
                                        const QString &html)
{
    if (!navigationController) {
        KZLOG_WARN("no navigation stack to start the web app on");
        return;
    }
    // The check runs on the raw page text, before startPageFor adds its leading slash.
    if (!isPageInside(path, html)) {
        KZLOG_ERROR("start page outside the web app's folder refused");
        return;
    }
    auto *page = new KZWebAppPlaceholderPage(path, startPageFor(html));
    page->setHidesBottomBarWhenPushed(true);
    navigationController->pushViewController(page, true);
}

KZWebAppPlaceholderPage::KZWebAppPlaceholderPage(const QString &folder, const QString &startPage, QWidget *parent)
    : KZBaseViewController(parent), m_folder(folder), m_startPage(startPage)
{
    setObjectName(QStringLiteral("webAppPlaceholder"));
}

void KZWebAppPlaceholderPage::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // The folder's last path element titles the page, e.g. "/apps/mail" gives "mail".
    const QString name = QFileInfo(m_folder).fileName();
    if (myNavTitle())
        myNavTitle()->setText(name);

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(51, 51, 51));
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 20, 16, 20);
    layout->setSpacing(6);
    // Each line is a selectable, wrapping label added to the column in call order, with the given
    // pixel size and weight.
    auto addLine = [this, layout](const QString &objectName, const QString &text, int pixelSize, bool bold) {
        auto *label = new QLabel(text, this);
        label->setObjectName(objectName);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
        layout->addWidget(label);
        return label;
    };
    addLine(QStringLiteral("placeholderFolderTitle"), QStringLiteral("应用目录"), 15, true);
    addLine(QStringLiteral("placeholderFolder"), QDir::toNativeSeparators(m_folder), 13, false);
    layout->addSpacing(10);
    addLine(QStringLiteral("placeholderPageTitle"), QStringLiteral("起始页"), 15, true);
    addLine(QStringLiteral("placeholderPage"), m_startPage, 13, false);
    // An app that needs a login asks for one, as the container's web page would.
    if (GlobalData::shareInstance().isNeedLoginWhenOpen && !GlobalData::shareInstance().isLogin) {
        layout->addSpacing(16);
        auto *login = new QPushButton(QStringLiteral("登录"), this);
        login->setObjectName(QStringLiteral("placeholderLogin"));
        login->setFixedSize(120, 36);
        login->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(76, 143, 224); "
                                            "border: none; border-radius: 5px; font-size: 16px; }"));
        connect(login, &QPushButton::clicked, this, [this] {
            // The stack is looked up at click time; if the page is no longer on one, the click
            // does nothing.
            if (NavigationController *stack = navigationController()) {
                auto *page = new KZLoginViewController;
                page->setHidesBottomBarWhenPushed(true);
                stack->pushViewController(page, true);
            }
        });
        layout->addWidget(login, 0, Qt::AlignHCenter);
    }
    // The stretch keeps the lines packed at the top.
    layout->addStretch(1);
}

void KZWebAppPlaceholderPage::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // The flag is set on appearance and cleared on disappearance, so it tracks whether this page
    // is the one shown.
    GlobalData::shareInstance().isStartApp = true;
}

void KZWebAppPlaceholderPage::viewWillDisappear(bool animated)
{
    KZBaseViewController::viewWillDisappear(animated);
    GlobalData::shareInstance().isStartApp = false;
}

/*
 * Lists the entries below one folder in a table and hands the chosen row's path to a chooser
 * callback. The recursive walk collects relative paths once, in viewDidLoad, into m_offineArray.
 * Both the table's row count and cellForRow read that list. selectRow joins the folder and the
 * row's relative path, and calls the chooser only while the receiver given to setChooser is alive.
 * The two subclasses differ only in title, folder and whether just zip names are kept.
 */
#include "KZFileListViewController.h"

#include "AppPaths.h"
#include "BarButtonItem.h"
#include "KZCDVLocationInstallCell.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "ReservedNames.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Recurses depth first, with prefix carrying the path so far. The depth cap stops at 64 levels
// below the starting folder, so anything deeper is left out. Example: a folder holding a/ with
// b.zip yields "a" then "a/b.zip", and with zipOnly only "a/b.zip".
void walk(const QString &folder, const QString &prefix, bool zipOnly, QStringList &out, int depth)
{
    if (depth > 64)
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString relative = prefix + entry.fileName();
        // The test is on the whole relative path and is case-sensitive. A name ending in "zip"
        // without a dot also passes, and "A.ZIP" does not. Folders are still entered when they
        // fail it.
        if (!zipOnly || relative.endsWith(QLatin1String("zip")))
            out << relative;
        // Links to folders are listed but not entered, which keeps a link loop from recursing.
        if (entry.isDir() && !entry.isSymLink())
            walk(entry.filePath(), relative + QLatin1Char('/'), zipOnly, out, depth + 1);
    }
}

} // namespace

KZFileListViewController::KZFileListViewController(const QString &title, const QString &folder, bool zipOnly,
                                                   QWidget *parent)
    : KZBaseViewController(parent), m_title(title), m_folder(folder), m_zipOnly(zipOnly)
{
    setHidesBottomBarWhenPushed(true);
}

QStringList KZFileListViewController::entriesBelow(const QString &folder, bool zipOnly)
{
    QStringList out;
    // A blank or missing folder, such as the empty path localFileFolder returns when the bundle
    // lacks it, gives an empty list and so a table without rows.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        walk(folder, QString(), zipOnly, out, 0);
    return out;
}

void KZFileListViewController::setChooser(QObject *receiver, Chooser chooser)
{
    m_receiver = receiver;
    m_chooser = std::move(chooser);
}

void KZFileListViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(m_title);
    setTitle(m_title);

    QPixmap image = KitImage::imageNamed(QStringLiteral("back"));
    if (image.isNull())
        image = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(image, navigationItem());
    back->setObjectName(QStringLiteral("fileListBack"));
    connect(back, &BarButtonItem::triggered, this, &KZFileListViewController::backAction);
    navigationItem()->setLeftBarButtonItem(back);

    // The list is read only here, so later changes in the folder are not reflected in this page.
    m_offineArray = entriesBelow(m_folder, m_zipOnly);
    m_offineTableView = new TableView(this);
    m_offineTableView->setObjectName(QStringLiteral("offineTableView"));
    m_offineTableView->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight);
    m_offineTableView->setFrameShape(QFrame::NoFrame);
    m_offineTableView->setRowHeight(KZCDVLocationInstallCell::kRowHeight);
    m_offineTableView->viewport()->setAutoFillBackground(false);
    // Both callbacks read m_offineArray, so it must be filled before reloadData.
    m_offineTableView->setDataSource(
        [this](TableView *) { return int(m_offineArray.size()); },
        [this](TableView *, int row, QWidget *reusable) { return cellForRow(row, reusable); });
    connect(m_offineTableView, &TableView::rowSelected, this, &KZFileListViewController::selectRow);
    m_offineTableView->reloadData();

    const QString theme = ThemeManager::sharedInstance().theme();
    std::optional<QColor> background;
    // Only the three named themes set a background; any other theme keeps the inherited palette.
    if (theme == QLatin1String(ThemeManager::kNetGreen))
        background = QColor(232, 246, 247);
    else if (theme == QLatin1String(ThemeManager::kWhiteGreen) || theme == QLatin1String(ThemeManager::kWhiteBlue))
        background = QColor(Qt::white);
    if (background) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, *background);
        setPalette(palette);
    }
}

QWidget *KZFileListViewController::cellForRow(int row, QWidget *reusable)
{
    auto *cell = qobject_cast<KZCDVLocationInstallCell *>(reusable);
    if (!cell)
        cell = new KZCDVSelectMusicCell();
    // A row outside the list returns the cell without a new entry, so a reused cell keeps its
    // previous content.
    if (row >= 0 && row < m_offineArray.size()) {
        const QString &relative = m_offineArray.at(row);
        cell->setEntry(relative, QDir(m_folder).filePath(relative));
    }
    return cell;
}

void KZFileListViewController::selectRow(int row)
{
    if (row < 0 || row >= m_offineArray.size())
        return;
    const QString path = m_folder + QLatin1Char('/') + m_offineArray.at(row);
    // The chooser runs only while the receiver QPointer still points at a live object. The page
    // itself is not popped.
    if (m_receiver && m_chooser)
        m_chooser(path);
}

void KZFileListViewController::backAction()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

KZCDVOffineInstallViewController::KZCDVOffineInstallViewController(QWidget *parent)
    : KZFileListViewController(QStringLiteral("应用本地安装"), localAppFolder(), true, parent)
{
    setObjectName(QStringLiteral("offineInstallPage"));
}

QString KZCDVOffineInstallViewController::localAppFolder()
{
    return AppPaths::documents() + QLatin1Char('/') + QLatin1String(ReservedNames::kLocalPackages);
}

KZCDVSelectMusicViewController::KZCDVSelectMusicViewController(QWidget *parent)
    : KZFileListViewController(QStringLiteral("选择文件"), localFileFolder(), false, parent)
{
    setObjectName(QStringLiteral("selectMusicPage"));
}

QString KZCDVSelectMusicViewController::localFileFolder()
{
    const QString folder = AppPaths::bundleFile(QStringLiteral("tmpLocalFile"));
    return QFileInfo(folder).isDir() ? folder : QString();
}

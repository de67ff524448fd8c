/*
 * Builds and runs the portal page: a scrolling column holding a looping picture carousel, the
 * quick-launch strip and three banner tiles, plus navigation-bar buttons for sign-in and the
 * message centre. viewDidLoad sets things up in a fixed order: observers, stored strip rows,
 * views, theme colours, then the navigation items, so initUI can size the strip from the rows
 * initData has already loaded. A timer advances the page control and turnPage moves the carousel
 * to match. Swipes update the control through the scroll callbacks, and copies at both ends let
 * the loop wrap. Opened pages come from KZPortalServices hooks or are built here, and all go
 * through pushPage; discard stops the timer and the observers.
 */
#include "KZPortalViewController.h"

#include "AccountNotifications.h"
#include "AppPaths.h"
#include "BarButtonItem.h"
#include "CoreNotifications.h"
#include "GlobalData.h"
#include "GrayPageControl.h"
#include "KZExpressStripView.h"
#include "KZLoginViewController.h"
#include "KZPortalServices.h"
#include "KitImage.h"
#include "LeftLoginButton.h"
#include "MainWindow.h"
#include "NavigationBar.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "PagingScrollView.h"
#include "PushNotifications.h"
#include "SessionNotifications.h"
#include "StoreNotifications.h"
#include "TabBar.h"
#include "TabBarController.h"
#include "ThemeManager.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Fixed pictures of the page (bundle images by name).
const char *const kSlideImages[] = {"slideImagespic1", "slideImagespic2", "slideImagespic3", "slideImagespic4"};
// Bundle image names of the three banner tiles and of the message-centre button.
const char *const kTileA = "QNbanner";
const char *const kTileB = "90710btn";
const char *const kTileC = "new_ydcx";
const char *const kMessageCentreImage = "news_center";

// Banner keys of the three tiles.
const QString kMobileSiteKey = QStringLiteral("90710");
// Passed to KZPortalServices::bannerPage by gotoBannerA, B and C in this order.
const QString kServiceSiteKey = QStringLiteral("QNSC");
const QString kUsageSiteKey = QStringLiteral("ydcx");

// The desktop window has no status bar above the navigation bar.
constexpr qreal kStatusBarHeight = 0;
// Window height divisors. A window 890 high gives a carousel of 890 / 4.45 = 200 and tiles of 890
// / 8.13 ≈ 109.5.
constexpr qreal kCarouselDivisor = 4.45;
constexpr qreal kTileDivisor = 8.13;
// reloadFrame passes this fixed height to bannerHeight in place of the laid-out remainder that
// initUI uses.
constexpr int kReloadedBannerHeight = 266;

// Atomic, so setTimeScale may run on any thread. It is read only in initUI, so a later change does
// not alter a timer that is already running.
std::atomic<double> g_timeScale{1.0};

qreal screenWidth()
{
    return MainWindow::kWidth;
}

qreal screenHeight()
{
    return MainWindow::kHeight;
}

qreal carouselHeight()
{
    return screenHeight() / kCarouselDivisor;
}

qreal tileHeight()
{
    return screenHeight() / kTileDivisor;
}

QRect frame(qreal x, qreal y, qreal w, qreal h)
{
    // QRectF::toRect rounds each edge to whole pixels.
    return QRectF(x, y, w, h).toRect();
}

// The tile area's height as laid out, but never less than its three tiles
// take: a widget clips its children, so a short area would cut the last tile.
qreal bannerHeight(qreal laidOut)
{
    // With tiles of about 109.5, the floor is ceil(3 × 109.5 + 10) = 339, so a laid-out height of
    // 250 becomes 339.
    return std::max(laidOut, std::ceil(3 * tileHeight() + 10));
}

// A bundle picture stretched over the label. The pictures are drawn for
// twice the window's size: the label holds them only at the size it shows
// (made again when that size or the screen's pixel ratio changes).
class FittedPicture : public QLabel {
public:
    // Scaled contents make the label stretch its pixmap over the whole label.
    FittedPicture(const QString &name, QWidget *parent) : QLabel(parent), m_name(name) { setScaledContents(true); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        fit();
        QLabel::resizeEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        fit();
        QLabel::paintEvent(event);
    }

private:
    void fit()
    {
        // The size in device pixels, for example 375×200 at ratio 2 gives 750×400.
        const QSize pixels = contentsRect().size() * devicePixelRatio();
        // Skipped when the label has no area yet, or when its pixel size has not changed since the
        // last fit.
        if (pixels.isEmpty() || pixels == m_fitted)
            return;
        // Recorded before loading, so a picture that fails to load is not read again on every
        // paint.
        m_fitted = pixels;
        // The carousel's end pages repeat its first and last: they share
        // their picture with the page they repeat.
        if (parentWidget())
            for (const QLabel *label : parentWidget()->findChildren<const QLabel *>(Qt::FindDirectChildrenOnly))
                if (const auto *page = dynamic_cast<const FittedPicture *>(label);
                    page && page != this && page->m_name == m_name && page->m_fitted == pixels &&
                    !page->pixmap().isNull()) {
                    setPixmap(page->pixmap());
                    return;
                }
        // Read past the picture cache, then the steps QLabel takes for scaled
        // contents, so the pixels are the same.
        QString file = AppPaths::bundleFile(m_name + QStringLiteral("@2x.png"));
        // The "@2x" file is preferred; the plain ".png" is used when it is missing.
        if (!QFileInfo(file).isFile())
            file = AppPaths::bundleFile(m_name + QStringLiteral(".png"));
        QImageReader reader(file, "png");
        // The format is fixed to PNG, with no sniffing of content.
        reader.setAutoDetectImageFormat(false);
        const QImage whole = QPixmap::fromImage(reader.read()).toImage();
        // An unreadable file falls back to KitImage::imageNamed, which scaled contents then
        // stretch.
        if (whole.isNull()) {
            setPixmap(KitImage::imageNamed(m_name));
            return;
        }
        // At the label's own pixel ratio (the reader gives "@2x" files 2):
        // QLabel then paints this picture as it is instead of keeping a copy
        // of it at its ratio.
        QImage fitted = whole.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(devicePixelRatio());
        setPixmap(QPixmap::fromImage(std::move(fitted)));
    }

    QString m_name;
    QSize m_fitted;
};

// A picture that answers a tap, or none.
class TapImageView : public FittedPicture {
public:
    TapImageView(const QString &name, std::function<void()> tap, QWidget *parent)
        : FittedPicture(name, parent), m_tap(std::move(tap))
    {}

protected:
    // The press is accepted so this widget receives the release and the press does not go on to
    // its parents.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // A tap needs the left button released inside the picture; pressing and then dragging out
        // cancels it.
        if (m_tap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_tap();
    }

private:
    std::function<void()> m_tap;
};

QPixmap dot(const QColor &colour)
{
    // Drawn at twice the dot side with ratio 2, so it shows kDotSide logical pixels across and
    // stays sharp on dense screens.
    QPixmap image(GrayPageControl::kDotSide * 2, GrayPageControl::kDotSide * 2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(image.rect());
    painter.end();
    image.setDevicePixelRatio(2);
    return image;
}

} // namespace

KZPortalViewController::KZPortalViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("portalPage"));
}

KZPortalViewController::~KZPortalViewController() = default;

void KZPortalViewController::setTimeScale(double scale)
{
    // Zero or negative scales are replaced by 1.
    g_timeScale = scale > 0 ? scale : 1.0;
}

double KZPortalViewController::timeScale()
{
    return g_timeScale;
}

void KZPortalViewController::discard()
{
    // Callbacks still queued or in flight check this flag and return.
    m_discarded = true;
    if (m_timer)
        m_timer->stop();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KZPortalViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // Observers are added first, then the stored rows are loaded, because initUI sizes the strip
    // from them.
    observe();
    initData();
    initUI();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
    configNavigationItem();
}

void KZPortalViewController::observe()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(CoreNotifications::kThemeDidChange),
                       [this](const Notification &n) { themeDidChanged(n.object.toString()); });
    // All four announcements go to loginSuccess, which ignores those without a platform login.
    for (const char *name : {SessionNotifications::kLoginSuccess, AccountNotifications::kQQDidLogin,
                             AccountNotifications::kSinaWeiboDidLogin, AccountNotifications::kWeixinDidLogin})
        center.addObserver(this, QLatin1String(name), [this](const Notification &) { loginSuccess(); });
    center.addObserver(this, QLatin1String(SessionNotifications::kLogoffSuccess),
                       [this](const Notification &) { logoffSuccess(); });
    center.addObserver(this, QLatin1String(AccountNotifications::kHeadChangeSuccess),
                       [this](const Notification &) { headChangeSuccess(); });
    center.addObserver(this, QLatin1String(PushNotifications::kAppUpdate),
                       [this](const Notification &) { updateapp(); });
    // These take the queued reload; the app-update push above reloads at once.
    for (const char *name :
         {StoreNotifications::kUpdateAppsList, PushNotifications::kAppOffline, NetNotifications::kUpdateAppSuccess})
        center.addObserver(this, QLatin1String(name), [this](const Notification &) { update_appSQlist(); });
}

void KZPortalViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // Pages pushed from here are marked setHidesBottomBarWhenPushed; the tab bar is shown again
    // whenever this page appears.
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
}

void KZPortalViewController::initUI()
{
    const qreal W = screenWidth();
    const qreal H = screenHeight();
    const qreal carousel = carouselHeight();

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("carouselTimer"));
    // The interval is kCarouselMilliseconds times the scale, rounded. If it were 3000 ms, a scale
    // of 0.01 would give 30 ms.
    m_timer->setInterval(int(std::lround(kCarouselMilliseconds * timeScale())));
    connect(m_timer, &QTimer::timeout, this, &KZPortalViewController::runTimePage);
    m_timer->start();

    m_allScrollView = new QScrollArea(this);
    m_allScrollView->setObjectName(QStringLiteral("allScrollView"));
    m_allScrollView->setFrameShape(QFrame::NoFrame);
    m_allScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_allScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The visible height is the window minus the status, tab and navigation bars.
    m_allScrollView->setGeometry(frame(0, 0, W, H - kStatusBarHeight - TabBar::kHeight - NavigationBar::kHeight));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("allScrollContent"));
    // The scroll area takes ownership of the content widget.
    m_allScrollView->setWidget(m_content);

    m_advertisingScroll = new PagingScrollView(m_content);
    m_advertisingScroll->setObjectName(QStringLiteral("advertisingScroll"));
    m_advertisingScroll->setGeometry(frame(0, 0, W, carousel));
    connect(m_advertisingScroll, &PagingScrollView::didScroll, this, &KZPortalViewController::scrollViewDidScroll);
    connect(m_advertisingScroll, &PagingScrollView::didEndDecelerating, this,
            &KZPortalViewController::scrollViewDidEndDecelerating);

    m_slideImages.clear();
    for (const char *name : kSlideImages)
        m_slideImages.append(QLatin1String(name));

    m_advertisingPage = new GrayPageControl(m_content);
    m_advertisingPage->setObjectName(QStringLiteral("advertisingPage"));
    // A 100×10 control centred horizontally, 20 above the carousel's bottom edge.
    m_advertisingPage->setGeometry(frame(W * 0.5 - 50, carousel - 20, 100, 10));
    // The selected dot is blue at 85% opacity, the others black at 30%.
    m_advertisingPage->setSelectImage(dot(QColor(0, 116, 225, int(255 * 0.85))));
    m_advertisingPage->setNormalImage(dot(QColor(0, 0, 0, int(255 * 0.3))));
    m_advertisingPage->setNumberOfPages(int(m_slideImages.size()));
    m_advertisingPage->setCurrentPage(0);
    connect(m_advertisingPage, &GrayPageControl::valueChanged, this, &KZPortalViewController::turnPage);
    layoutCarousel();
    m_advertisingPage->raise();

    m_expressCollectionView = new KZExpressStripView(m_content);
    connect(m_expressCollectionView, &KZExpressStripView::didSelectItemAtIndex, this,
            &KZPortalViewController::didSelectItemAtIndex);
    // The row count comes from the rows initData loaded, plus the "more" cell. Each strip row is W
    // / 4 high.
    const int rows = numberOfItems() / KZExpressStripView::kColumns;
    m_expressCollectionView->setGeometry(frame(0, carousel, W, rows * W / 4));
    const qreal stripBottom = carousel + rows * W / 4;

    m_bannerView = new QWidget(m_content);
    m_bannerView->setObjectName(QStringLiteral("bannerView"));
    m_bannerView->setGeometry(
        frame(0, stripBottom + 10, W, bannerHeight(H - (stripBottom + 10) - TabBar::kHeight - 64)));
    const qreal tile = tileHeight();
    const struct {
        const char *image;
        qreal y;
        void (KZPortalViewController::*tap)();
        const char *name;
    } tiles[] = {{kTileA, 0, &KZPortalViewController::gotoBannerA, "tileA"},
                 {kTileB, tile + 5, &KZPortalViewController::gotoBannerB, "tileB"},
                 {kTileC, 2 * tile + 10, &KZPortalViewController::gotoBannerC, "tileC"}};
    for (const auto &t : tiles) {
        auto *view = new TapImageView(
            QLatin1String(t.image), [this, tap = t.tap] { (this->*tap)(); }, m_bannerView);
        view->setObjectName(QLatin1String(t.name));
        view->setGeometry(frame(0, t.y, W, tile));
    }

    // The content height is carousel + strip + 10 + three tiles + 29. The tiles span 3 × tile +
    // 10, which leaves 19 below them.
    m_content->resize(frame(0, 0, W, carousel + rows * W / 4 + 10 + 3 * tile + 29).size());
    // The strip's cells are filled now that the views exist.
    m_expressCollectionView->reloadData(stripItems());
}

// Real slide i sits at x = W × (i + 1), with a copy of the last slide at 0 and a copy of the first
// at W × (n + 1). With four slides the content is 6W wide.
void KZPortalViewController::layoutCarousel()
{
    const int W = int(screenWidth());
    const int h = int(std::lround(carouselHeight()));
    const int n = int(m_slideImages.size());
    QWidget *content = m_advertisingScroll->contentView();
    auto addPicture = [content, W, h](const QString &name, int x, const QString &objectName) {
        auto *view = new FittedPicture(name, content);
        view->setObjectName(objectName);
        view->setGeometry(x, 0, W, h);
        view->show();
    };
    for (int i = 0; i < n; ++i)
        addPicture(m_slideImages.at(i), W * (i + 1), QStringLiteral("slide%1").arg(i));
    if (n > 0) {
        addPicture(m_slideImages.last(), 0, QStringLiteral("slideCopyOfLast"));
        addPicture(m_slideImages.first(), W * (n + 1), QStringLiteral("slideCopyOfFirst"));
    }
    m_advertisingScroll->setContentSize(QSize(W * (n + 2), h));
    // Starts at W, the first real slide, rather than at the copy at 0.
    m_advertisingScroll->setContentOffset(W, false);
}

void KZPortalViewController::reloadFrame()
{
    // Before initUI the views don't exist; a reload that arrives early only updates the rows.
    if (!m_expressCollectionView || !m_content)
        return;
    const qreal W = screenWidth();
    const qreal carousel = carouselHeight();
    const int rows = numberOfItems() / KZExpressStripView::kColumns;
    m_expressCollectionView->setGeometry(frame(0, carousel, W, rows * W / 4));
    const qreal stripBottom = carousel + rows * W / 4;
    m_bannerView->setGeometry(frame(0, stripBottom + 10, W, bannerHeight(kReloadedBannerHeight)));
    // Shrinking to zero first makes sure a real resize happens, even when the final size equals
    // the old one.
    m_content->resize(0, 0);
    // The bottom margin here is 24, against 29 in initUI.
    m_content->resize(frame(0, 0, W, carousel + rows * W / 4 + 10 + 3 * tileHeight() + 24).size());
}

void KZPortalViewController::scrollViewDidScroll()
{
    if (!m_advertisingScroll || !m_advertisingPage)
        return;
    const qreal w = m_advertisingScroll->width();
    if (w <= 0)
        return;
    const qreal x = m_advertisingScroll->contentOffset();
    const int n = int(m_slideImages.size());
    // With four slides and w = 375 the divisor term is 62.5. An offset of 375 gives page 0, and
    // the page only becomes 1 from 437.5 on.
    const int page = int(std::floor((x - w / (n + 2)) / w));
    // The copies at either end give -1 and n: kept to the first and last page.
    m_advertisingPage->setCurrentPage(std::clamp(page, 0, std::max(0, n - 1)));
}

void KZPortalViewController::scrollViewDidEndDecelerating()
{
    if (!m_advertisingScroll)
        return;
    const int w = m_advertisingScroll->width();
    if (w <= 0)
        return;
    const qreal x = m_advertisingScroll->contentOffset();
    const int n = int(m_slideImages.size());
    // k is one more than the page index. 0 means the copy of the last slide, n + 1 the copy of the
    // first. With four slides and w = 375, offset 0 jumps to 1500 (the real last slide) and offset
    // 1875 jumps to 375 (the real first).
    const int k = int(std::floor((x - qreal(w) / (n + 2)) / w)) + 1;
    const int W = int(screenWidth());
    if (k == 0)
        m_advertisingScroll->setContentOffset(W * n, false);
    else if (k == n + 1)
        m_advertisingScroll->setContentOffset(W, false);
}

void KZPortalViewController::runTimePage()
{
    if (!m_advertisingPage)
        return;
    const int p = m_advertisingPage->currentPage();
    // From the last page the timer wraps to page 0 and jumps straight to it, without passing the
    // copy.
    m_advertisingPage->setCurrentPage(p > kPictureCount - 2 ? 0 : p + 1);
    turnPage();
}

void KZPortalViewController::turnPage()
{
    if (!m_advertisingPage || !m_advertisingScroll)
        return;
    // Real slide i sits at W × (i + 1), past the copy at 0.
    m_advertisingScroll->setContentOffset(int(screenWidth()) * (m_advertisingPage->currentPage() + 1), false);
}

void KZPortalViewController::pushPage(ViewController *page, bool animated)
{
    NavigationController *navigation = navigationController();
    if (!page)
        return;
    if (!navigation) {
        // With no navigation controller the page is scheduled for deletion, since nothing else
        // takes it.
        page->deleteLater();
        return;
    }
    navigation->pushViewController(page, animated);
}

void KZPortalViewController::gotoBannerA()
{
    // Tile A opens without animation; B and C animate.
    pushPage(KZPortalServices::bannerPage(kMobileSiteKey), false);
}

void KZPortalViewController::gotoBannerB()
{
    pushPage(KZPortalServices::bannerPage(kServiceSiteKey), true);
}

void KZPortalViewController::gotoBannerC()
{
    pushPage(KZPortalServices::bannerPage(kUsageSiteKey), true);
}

void KZPortalViewController::configNavigationItem()
{
    // A 200×30 button whose tap runs loginBtnClip. It starts with a blank name until loginSuccess
    // sets one.
    m_leftNavBtn = new LeftLoginButton(QRect(0, 0, 200, 30), [this] { loginBtnClip(); });
    navigationItem()->setLeftBarButtonItem(new BarButtonItem(m_leftNavBtn.data()));
    m_leftNavBtn->setUserName(QString(), QByteArray());

    auto *right = new BarButtonItem(KitImage::imageNamed(QLatin1String(kMessageCentreImage)));
    right->setObjectName(QStringLiteral("messageCentreItem"));
    connect(right, &BarButtonItem::triggered, this, &KZPortalViewController::rihghtBarBtnClick);
    navigationItem()->setRightBarButtonItem(right);
}

void KZPortalViewController::loginBtnClip()
{
    ViewController *page = nullptr;
    // When signed in, the personal page comes from its hook and may be null. Otherwise a new login
    // page is made.
    if (GlobalData::shareInstance().isLogin)
        page = KZPortalServices::personalPage();
    else
        page = new KZLoginViewController();
    if (!page)
        return;
    page->setHidesBottomBarWhenPushed(true);
    pushPage(page, true);
}

void KZPortalViewController::rihghtBarBtnClick()
{
    KZPortalServices::openMessageCentre(navigationController());
}

void KZPortalViewController::themeDidChanged(const QString &theme)
{
    setUIColorForTheme(theme);
}

void KZPortalViewController::setUIColorForTheme(const QString &theme)
{
    // Only these three themes set the grey background; any other theme leaves the palette as it
    // was. The colour goes to the scroll area, its viewport and the content, so none shows
    // through.
    if (m_allScrollView &&
        (theme == QLatin1String(ThemeManager::kNetGreen) || theme == QLatin1String(ThemeManager::kWhiteGreen) ||
         theme == QLatin1String(ThemeManager::kWhiteBlue))) {
        QPalette palette = m_allScrollView->palette();
        palette.setColor(QPalette::Window, QColor(234, 234, 236));
        m_allScrollView->setPalette(palette);
        m_allScrollView->setAutoFillBackground(true);
        m_allScrollView->viewport()->setPalette(palette);
        m_allScrollView->viewport()->setAutoFillBackground(true);
        if (m_content) {
            m_content->setPalette(palette);
            m_content->setAutoFillBackground(true);
        }
    }
    // The sign-in button follows every theme.
    if (m_leftNavBtn)
        m_leftNavBtn->setUIColorForTheme(theme);
}

/*
 * Shows the start-up advertisement over the window. The constructor starts a removal timer of
 * kShowTime and asks the platform for image names; the answer either builds one page per name or
 * removes the view. Scrolling moves the page dots and closes the view when the user pulls past the
 * last page, and tapping a dot moves the scroll. removeView fades the view and deletes it, and it
 * acts only on the first call. The timer goes through a Scheduler that can be replaced for the
 * whole program.
 */
#include "KZAdView.h"

#include "KZGuideViewController.h"
#include "KZHttpRequest.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "ProgressHud.h"

#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

#include <cmath>

namespace {

// A function-local static shared by every KZAdView; it is empty until setScheduler is called.
KZAdView::Scheduler &scheduler()
{
    static KZAdView::Scheduler instance;
    return instance;
}

void schedule(std::chrono::milliseconds delay, QObject *context, std::function<void()> work)
{
    // With no Scheduler set, QTimer::singleShot runs the work, and it drops the work if the
    // context is destroyed first.
    if (scheduler()) {
        scheduler()(delay, context, std::move(work));
        return;
    }
    QTimer::singleShot(delay, context, std::move(work));
}

// The platform names images of the bundle; a name that reaches outside the
// bundle's top level is not one.
bool isPlainImageName(const QString &name)
{
    // Refuses an empty name, a leading dot, and any slash or backslash. For example, "../x.png"
    // fails on the leading dot and "a/b.png" on the slash.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

} // namespace

void KZAdView::setScheduler(Scheduler replacement)
{
    // Applies to every schedule call made after this point, in every view.
    scheduler() = std::move(replacement);
}

KZAdView::KZAdView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("adView"));
    setGeometry(frame);
    // One page is assumed until the answer names the pages.
    m_adNum = 1;

    m_scrollView = new PagingScrollView(this);
    m_scrollView->setGeometry(rect());
    m_scrollView->setContentSize(frame.size());
    connect(m_scrollView, &PagingScrollView::didScroll, this, &KZAdView::scrollViewDidScroll);

    m_pageControl = new GrayPageControl(this);
    // The dots sit 40 px above the bottom edge and stay hidden until pages are built.
    m_pageControl->setGeometry(0, frame.height() - 40, frame.width(), 20);
    m_pageControl->hide();
    connect(m_pageControl, &GrayPageControl::valueChanged, this, &KZAdView::pageChanged);

    // The removal timer starts before the request, so the view goes after kShowTime whether or not
    // the answer has come.
    showView();
    getAdRequest();
}

KZAdView::~KZAdView() = default;

void KZAdView::showView()
{
    QPointer<KZAdView> self(this);
    schedule(kShowTime, this, [self] {
        if (self)
            self->removeView();
    });
}

void KZAdView::getAdRequest()
{
    QPointer<KZAdView> self(this);
    KZHttpRequest::getAdImgWithBlock(
        [self](const std::optional<QJsonValue> &data, const KZCompletionInfo &, bool ok) {
            // An answer that arrives after the view is gone is dropped.
            if (!self)
                return;
            QStringList names;
            // A failed request, a missing value or a value that is not an array leaves names
            // empty, and the view is removed. Elements that are not strings become empty names,
            // and showPages later refuses them.
            const bool list = ok && data && data->isArray();
            if (list) {
                for (const QJsonValue &name : data->toArray())
                    names.append(name.toString());
            }
            if (names.isEmpty()) {
                self->removeView();
                return;
            }
            self->showPages(names);
        },
        QStringLiteral("advertisement/indexAdvertisement.do"), std::nullopt);
}

void KZAdView::showPages(const QStringList &names)
{
    const int W = MainWindow::kWidth;
    const int H = MainWindow::kHeight;
    m_adNum = unsigned(names.size());
    // The width is one window width per page plus 1 px; for three pages it is 3 × kWidth + 1.
    m_scrollView->setContentSize(QSize(W * int(m_adNum) + 1, H));
    for (int at = 0; at < names.size(); ++at) {
        auto *page = new QLabel(m_scrollView->contentView());
        page->setObjectName(QStringLiteral("adPage%1").arg(at));
        page->setGeometry(at * W, 0, W, H);
        page->setScaledContents(true);
        const QString &name = names.at(at);
        // A refused name still gets a blank page, so the pages, pageNames and the dots all keep
        // the same count.
        if (isPlainImageName(name))
            page->setPixmap(KitImage::imageNamed(name));
        else
            KZLOG_WARN("advertisement image name refused: {}", name);
        page->show();
        m_pages.append(page);
        m_pageNames.append(name);
    }
    m_pageControl->setNumberOfPages(int(m_adNum));
    m_pageControl->show();
    m_pageControl->raise();
}

void KZAdView::scrollViewDidScroll()
{
    const int x = m_scrollView->contentOffset();
    if (width() > 0)
        m_pageControl->setCurrentPage(int(std::abs(double(x) / width())));
    // With three pages and a kWidth of 320, the view closes once the offset passes 2 × 320 + 20 =
    // 660.
    if (x > (int(m_adNum) - 1) * MainWindow::kWidth + kPullToClose)
        removeView();
}

void KZAdView::pageChanged()
{
    m_scrollView->setContentOffset(m_pageControl->currentPage() * MainWindow::kWidth);
}

void KZAdView::removeView()
{
    // The timer, a failed answer and a pull may all ask; the first fade ends it.
    if (m_removing)
        return;
    // Set before the fade starts, so the timer, a failed answer and a pull cannot start a second
    // fade.
    m_removing = true;
    auto *fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(1.0);
    setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", this);
    animation->setDuration(kFadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::InQuad);
    // The fade only goes down to 0.6 opacity over kFadeMilliseconds; the view is then hidden and
    // deleted.
    animation->setEndValue(0.6);
    connect(animation, &QAbstractAnimation::finished, this, [this] {
        hide();
        // Detaches the view from its parent at once; deleteLater frees it afterwards.
        setParent(nullptr);
        deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KZAdView::showMBHudAndWithMsg(const QString &message)
{
    // The four HUD methods hand their work to the BusyOverlay member.
    m_progressHUD.show(this, ProgressHud::Mode::Indeterminate, message);
}

void KZAdView::stopMBHudAndWithMsg(const QString &message)
{
    m_progressHUD.stop(message);
}

void KZAdView::showMBHudForNetWorkUnavailable()
{
    m_progressHUD.flash(this, QString::fromUtf8(kNetworkUnavailableText));
}

void KZAdView::hideProgress()
{
    m_progressHUD.hide();
}

/*
 * Builds a two-page welcome guide: a paging scroll view holds two picture labels, a dot page
 * control sits over them, and a stretch-drawn button sits on the second page. Pictures load
 * lazily: the first at construction, and the rest in a queued call after the first paint or on any
 * scroll. When node selection is off, the button only closes the guide. Otherwise it checks the
 * stored provinces and may go through a province-list request, a picker and a node request before
 * closing and switching to the main view. Closing runs a fade-and-slide animation group, after
 * which the guide detaches and deletes itself.
 */
#include "KZGuideViewController.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZSessionStart.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"
#include "SettingsNotifications.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QGraphicsOpacityEffect>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Texts of the page.
const QString kStartNow = QStringLiteral("立即体验");
const QString kReminder = QStringLiteral("提醒");
const QString kServerFault = QStringLiteral("服务器异常，请稍后重试");
const QString kGotIt = QStringLiteral("知道了");
const QString kNodeFailed = QStringLiteral("节点获取失败,请重试");

constexpr int kCloseMilliseconds = 500;

// An override of the screen's pixel size. While it stays invalid (the default, or an empty size
// set later), mainScreenPixelSize falls back to twice the window's point size.
QSize g_screenPixels;

// The image stretched like the phone's stretchable images: the left cap and
// the mirrored right cap are kept, the column after the left cap fills the
// middle; with a top cap of 0 the height is simply scaled.
void drawStretched(QPainter &painter, const QRect &target, const QPixmap &image, int leftCap)
{
    if (image.isNull())
        return;
    const qreal ratio = image.devicePixelRatio();
    const int imageWidth = qRound(image.width() / ratio);
    const int imageHeight = qRound(image.height() / ratio);
    // The right cap is everything after the single stretched column. For example, a 25-wide image
    // with a left cap of 10 gives a right cap of 14.
    const int rightCap = std::max(0, imageWidth - leftCap - 1);
    // If the target is narrower than both caps plus one column, or the image is no wider than the
    // left cap, the image is scaled whole instead of drawn in three slices.
    if (target.width() < leftCap + rightCap + 1 || imageWidth < leftCap + 1) {
        painter.drawPixmap(target, image);
        return;
    }
    // Source rectangles are in device pixels, so point values are multiplied by the ratio. Each
    // slice spans the full image height, so vertically the image is only scaled.
    auto source = [&](int x, int width) { return QRectF(x * ratio, 0, width * ratio, imageHeight * ratio); };
    painter.drawPixmap(QRectF(target.left(), target.top(), leftCap, target.height()), image, source(0, leftCap));
    painter.drawPixmap(
        QRectF(target.left() + leftCap, target.top(), target.width() - leftCap - rightCap, target.height()), image,
        source(leftCap, 1));
    // QRect::right() is left + width - 1, so adding 1 puts the right slice flush with the target's
    // right edge.
    painter.drawPixmap(QRectF(target.right() + 1 - rightCap, target.top(), rightCap, target.height()), image,
                       source(leftCap + 1, rightCap));
}

} // namespace

// ---- GuideButton ----

GuideButton::GuideButton(QWidget *parent) : QAbstractButton(parent)
{
    // Titles start white in all three states. Backgrounds start null, and paintEvent falls back to
    // the Normal background for a state whose image is null.
    for (QColor &color : m_titleColors)
        color = Qt::white;
    setCursor(Qt::PointingHandCursor);
}

void GuideButton::setTitleColor(const QColor &color, State state)
{
    m_titleColors[state] = color;
    update();
}

void GuideButton::setBackgroundImage(const QPixmap &image, State state)
{
    m_backgrounds[state] = image;
    update();
}

// Pressed outranks checked, so a checked button that is being held down paints as Highlighted.
GuideButton::State GuideButton::state() const
{
    if (isDown())
        return Highlighted;
    return isChecked() ? Selected : Normal;
}

void GuideButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const State current = state();
    const QPixmap background = m_backgrounds[current].isNull() ? m_backgrounds[Normal] : m_backgrounds[current];
    // The left cap of 10 points is fixed here for every background image.
    drawStretched(painter, rect(), background, 10);
    painter.setPen(m_titleColors[current]);
    QFont font = this->font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- GuideView ----

GuideView::GuideView(const QRect &frame, bool isSelect, QWidget *parent) : QWidget(parent), m_isSelectNode(isSelect)
{
    setObjectName(QStringLiteral("guideView"));
    setGeometry(frame);
    const int W = MainWindow::kWidth;
    const int H = MainWindow::kHeight;
    const QSize pixels = mainScreenPixelSize();
    // Only an exact 640×1136 pixel size selects the alternative placement of the button and the
    // dots.
    const bool tall = pixels == QSize(640, 1136);

    m_scrollView = new PagingScrollView(this);
    m_scrollView->setGeometry(0, 0, W, H);
    // Twice the width holds both pages side by side, with picture n at x = W × (n - 1).
    m_scrollView->setContentSize(QSize(2 * W, H));
    connect(m_scrollView, &PagingScrollView::didScroll, this, &GuideView::scrollViewDidScroll);

    for (int n = 1; n <= 2; ++n) {
        auto *picture = new QLabel(m_scrollView->contentView());
        picture->setObjectName(QStringLiteral("guidePicture%1").arg(n));
        picture->setGeometry(W * (n - 1), 0, W, H);
        picture->setScaledContents(true);
        const QString name = pictureName(n);
        m_pictures.append(picture);
        m_pictureNames.append(name);
        if (n == 2) {
            m_experienceBtn = new GuideButton(picture);
            m_experienceBtn->setObjectName(QStringLiteral("experienceBtn"));
            m_experienceBtn->setProperty("tag", kExperienceBtnTag);
            if (tall)
                m_experienceBtn->setGeometry(62, H - 85, 195, 30);
            else
                m_experienceBtn->setGeometry(W / 2 - 90, H - 95, 180, 30);
            m_experienceBtn->setText(kStartNow);
            connect(m_experienceBtn, &QAbstractButton::clicked, this, &GuideView::btnClick);
        }
    }

    // Only the first picture is in the first frame; the second is read once
    // that frame is out (or at the first scroll), not before it.
    loadPicture(0);

    m_pageController = new GrayPageControl(this);
    const QRect dotsFrame = tall ? QRect(0, H - 50, W, 30) : QRect(0, H - 30, W, 30);
    // The 42×16 dots area is centred in a strip that sits 50 points above the bottom on the tall
    // size and 30 points otherwise.
    QRect dotsBounds(0, 0, 42, 16);
    dotsBounds.moveCenter(dotsFrame.center());
    m_pageController->setGeometry(dotsBounds);
    m_pageController->setNumberOfPages(2);
    m_pageController->setCurrentPage(0);
    connect(m_pageController, &GrayPageControl::valueChanged, this, &GuideView::pageChanged);
    m_pageController->upDateDots();

    // The theme may not be set yet at this point; the launch flow applies it again once its
    // settings are initialised.
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

GuideView::~GuideView() = default;

void GuideView::loadPicture(int index)
{
    // value() returns null for an index out of range, so such an index is ignored.
    QLabel *picture = m_pictures.value(index);
    // Only an empty label is filled, so loadPictures can run on every scroll while each image is
    // read just once.
    if (picture && picture->pixmap().isNull())
        picture->setPixmap(KitImage::imageNamed(m_pictureNames.value(index)));
}

void GuideView::loadPictures()
{
    for (int i = 0; i < m_pictures.size(); ++i)
        loadPicture(i);
}

bool GuideView::event(QEvent *event)
{
    // The flag queues loading only on the first paint. The queued call runs after that paint has
    // been handled, so the second image never delays the first frame.
    if (event->type() == QEvent::Paint && !m_picturesQueued) {
        m_picturesQueued = true;
        QMetaObject::invokeMethod(this, &GuideView::loadPictures, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

QString GuideView::pictureName(int n)
{
    // Only 640×960 selects the short picture set. Every other size, including the doubled-window
    // default, uses the 568h names.
    const bool short4 = mainScreenPixelSize() == QSize(640, 960);
    return (short4 ? QStringLiteral("welcome_%1.png") : QStringLiteral("welcome-568h_%1.png")).arg(n);
}

QSize GuideView::mainScreenPixelSize()
{
    if (g_screenPixels.isValid())
        return g_screenPixels;
    // The window is the phone's screen, drawn at twice its point size.
    return QSize(MainWindow::kWidth * 2, MainWindow::kHeight * 2);
}

void GuideView::setMainScreenPixelSize(const QSize &pixels)
{
    g_screenPixels = pixels;
}

void GuideView::setUIColorForTheme(const QString &theme)
{
    if (!m_experienceBtn)
        return;
    // A key that names no theme leaves the button as it is.
    const ThemeColours *colours = ThemeManager::coloursFor(theme);
    if (!colours)
        return;
    m_experienceBtn->setTitleColor(colours->guideButtonTitle, GuideButton::Normal);
    m_experienceBtn->setBackgroundImage(KitImage::imageNamed(colours->guideButtonImage), GuideButton::Normal);
    const QPixmap pressed = KitImage::imageNamed(colours->guideButtonPressedImage);
    // Highlighted and Selected share the pressed title colour and pressed image, while Normal
    // keeps its own.
    for (auto state : {GuideButton::Highlighted, GuideButton::Selected}) {
        m_experienceBtn->setTitleColor(colours->guideButtonPressedTitle, state);
        m_experienceBtn->setBackgroundImage(pressed, state);
    }
}

void GuideView::pageChanged() {}

void GuideView::scrollViewDidScroll()
{
    // Every scroll also loads the remaining pictures, in case the guide scrolls before the queued
    // load has run.
    loadPictures();
    const double width = m_scrollView->width();
    const double x = m_scrollView->contentOffset();
    // The page changes at the halfway point. With a width of 320, an offset of 150 gives
    // floor(-10/320) + 1 = 0, and an offset of 170 gives floor(10/320) + 1 = 1.
    const int page = int(std::floor((x - width / 2) / width)) + 1;
    // The dots show only on the first page and hide on the second, where the button sits.
    m_pageController->setVisible(page < 1);
    m_pageController->setCurrentPage(page);
}

void GuideView::btnClick()
{
    if (!m_isSelectNode) {
        removeGuideView();
        return;
    }
    // No stored provinces means the list is fetched first; the picker opens only if that request
    // succeeds.
    const QList<KZAreaModel> provinces = KZAreaOperations::queryAllProData();
    if (provinces.isEmpty()) {
        getProCodeListRequest();
        return;
    }
    if (provinces.size() == 1) {
        // The launch asked for the one province's node already.
        closeAfterNodeChoice();
        return;
    }
    showPicker();
}

void GuideView::showPicker()
{
    // An earlier picker is scheduled for deletion, so only the newest one is kept in the guarded
    // pointer.
    if (m_pickerView)
        m_pickerView->deleteLater();
    auto *picker = new KZPickerView(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight), this);
    picker->setDelegate(this);
    picker->show();
    picker->raise();
    m_pickerView = picker;
}

void GuideView::getProCodeListRequest()
{
    showBusy();
    // The guarded pointer lets the completion drop its work if the guide was deleted while the
    // request was out.
    QPointer<GuideView> self(this);
    KZHttpRequest::getProCodeListWithBlock(
        [self](const std::optional<QList<KZAreaModel>> &, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            self->hideBusy();
            if (ok) {
                self->showPicker();
                return;
            }
            // On failure an alert is shown and the guide stays up, so the button can be pressed
            // again.
            auto *alert = new AlertView(kReminder, kServerFault, kGotIt);
            alert->show();
        },
        QStringLiteral("node/getPro.do"), std::nullopt);
}

void GuideView::changePickerData(const std::optional<KZAreaModel> &area)
{
    if (!area)
        return;
    // The copy is marked selected. The reset runs before the update, so the new choice is written
    // last and is not cleared by the reset.
    KZAreaModel chosen = *area;
    chosen.isSelected = 1;
    KZAreaOperations::resetAreaState();
    KZAreaOperations::updateAreaState(chosen);
    showBusy();
    QPointer<GuideView> self(this);
    KZHttpRequest::getNodeServerWithBlock(
        [self](const std::optional<KZNodeDirectoryModel> &, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            self->hideBusy();
            if (ok) {
                self->closeAfterNodeChoice();
                return;
            }
            auto *alert = new AlertView(QString(), kNodeFailed, QStringLiteral("确定"));
            alert->show();
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), chosen.proCode}});
}

void GuideView::closeAfterNodeChoice()
{
    // The close animation starts first, so the main view is built underneath while the guide fades
    // and slides.
    removeGuideView();
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->goMainView();
    // The new interface went in above the guide; it slides away on top.
    if (!isHidden())
        raise();
    getAccountListRequest();
    const GlobalData &state = GlobalData::shareInstance();
    // The push token is bound only when the current node has a non-blank URL.
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                          QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                      {QStringLiteral("channel"), QStringLiteral("1")},
                                                      {QStringLiteral("token"), state.deviceToken}});
}

void GuideView::getAccountListRequest()
{
    KZSessionStart::requestAccountList(QStringLiteral("1003"));
}

void GuideView::removeGuideView()
{
    // This guard means repeated clicks or calls start only one close animation.
    if (m_removing)
        return;
    m_removing = true;
    auto *fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(1.0);
    setGraphicsEffect(fade);
    auto *group = new QParallelAnimationGroup(this);
    auto *opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setDuration(kCloseMilliseconds);
    opacity->setEasingCurve(QEasingCurve::InQuad);
    // Opacity ends at 0.6 rather than 0, while the guide slides one window width to the left over
    // the same 500 ms.
    opacity->setEndValue(0.6);
    auto *slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(kCloseMilliseconds);
    slide->setEasingCurve(QEasingCurve::InQuad);
    slide->setEndValue(QPoint(-MainWindow::kWidth, y()));
    // When hosted in a page, the guide restores the navigation bar that goGuideView hid and posts
    // the removal notice. In every case it then hides, leaves its parent and deletes itself.
    connect(group, &QAbstractAnimation::finished, this, [this] {
        if (m_viewController) {
            if (NavigationController *navigation = m_viewController->navigationController())
                navigation->setNavigationBarHidden(false);
            NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(SettingsNotifications::kRemoveGuideView));
        }
        hide();
        setParent(nullptr);
        deleteLater();
    });
    group->start();
}

void GuideView::showBusy()
{
    // Any earlier HUD is hidden first, so at most one is tracked.
    hideBusy();
    m_hud = ProgressHud::showOn(this);
}

void GuideView::hideBusy()
{
    if (m_hud)
        m_hud->hide(true);
    // The pointer is cleared whether or not the HUD still existed.
    m_hud = nullptr;
}

#include "KZGuideViewController.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"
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

constexpr int kCloseMilliseconds = 500;
constexpr int kSettleMilliseconds = 250;
// A drag this far ends on the next page even short of its middle.
constexpr int kFlipDistance = 40;
// Dot centres lie this far apart.
constexpr int kDotPitch = 16;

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
    const int rightCap = std::max(0, imageWidth - leftCap - 1);
    if (target.width() < leftCap + rightCap + 1 || imageWidth < leftCap + 1) {
        painter.drawPixmap(target, image);
        return;
    }
    auto source = [&](int x, int width) { return QRectF(x * ratio, 0, width * ratio, imageHeight * ratio); };
    painter.drawPixmap(QRectF(target.left(), target.top(), leftCap, target.height()), image, source(0, leftCap));
    painter.drawPixmap(
        QRectF(target.left() + leftCap, target.top(), target.width() - leftCap - rightCap, target.height()), image,
        source(leftCap, 1));
    painter.drawPixmap(QRectF(target.right() + 1 - rightCap, target.top(), rightCap, target.height()), image,
                       source(leftCap + 1, rightCap));
}

} // namespace

// ---- PagingScrollView ----

PagingScrollView::PagingScrollView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scrollView"));
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("scrollContent"));
    m_settle = new QVariantAnimation(this);
    m_settle->setDuration(kSettleMilliseconds);
    m_settle->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_settle, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setContentOffset(value.toInt()); });
}

void PagingScrollView::setContentSize(const QSize &size)
{
    m_contentSize = size;
    m_content->setGeometry(-m_offset, 0, size.width(), size.height());
}

void PagingScrollView::setContentOffset(int x, bool animated)
{
    if (animated) {
        m_settle->stop();
        m_settle->setStartValue(m_offset);
        m_settle->setEndValue(x);
        m_settle->start();
        return;
    }
    if (x == m_offset)
        return;
    m_offset = x;
    m_content->move(-x, 0);
    emit didScroll();
}

int PagingScrollView::maxOffset() const
{
    return std::max(0, m_contentSize.width() - width());
}

void PagingScrollView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_settle->stop();
    m_dragging = true;
    m_pressX = qRound(event->position().x());
    m_pressOffset = m_offset;
    event->accept();
}

void PagingScrollView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    int x = m_pressOffset - (qRound(event->position().x()) - m_pressX);
    // Past either end the content follows at half speed.
    if (x < 0)
        x /= 2;
    else if (x > maxOffset())
        x = maxOffset() + (x - maxOffset()) / 2;
    setContentOffset(x);
    event->accept();
}

void PagingScrollView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    settle(m_offset - m_pressOffset);
    event->accept();
}

void PagingScrollView::settle(int dragged)
{
    const int pageWidth = std::max(1, width());
    const int lastPage = maxOffset() / pageWidth;
    int page = int(std::lround(double(m_offset) / pageWidth));
    const int startPage = int(std::lround(double(m_pressOffset) / pageWidth));
    if (dragged >= kFlipDistance)
        page = std::max(page, startPage + 1);
    else if (dragged <= -kFlipDistance)
        page = std::min(page, startPage - 1);
    page = std::clamp(page, 0, lastPage);
    setContentOffset(page * pageWidth, true);
}

void PagingScrollView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(-m_offset, 0, m_contentSize.width(), m_contentSize.height());
}

// ---- GrayPageControl ----

GrayPageControl::GrayPageControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageControl"));
}

void GrayPageControl::setNumberOfPages(int pages)
{
    pages = std::max(0, pages);
    QList<QWidget *> current = dots();
    while (current.size() > pages)
        delete current.takeLast();
    while (current.size() < pages) {
        auto *dot = new QWidget(this);
        dot->setObjectName(QStringLiteral("pageDot"));
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        dot->setAutoFillBackground(true);
        dot->show();
        current.append(dot);
    }
    m_numberOfPages = pages;
    m_currentPage = std::clamp(m_currentPage, 0, std::max(0, pages - 1));
    layoutDots();
    upDateDots();
}

void GrayPageControl::setCurrentPage(int page)
{
    m_currentPage = std::clamp(page, 0, std::max(0, m_numberOfPages - 1));
    upDateDots();
}

QList<QWidget *> GrayPageControl::dots() const
{
    return findChildren<QWidget *>(QStringLiteral("pageDot"), Qt::FindDirectChildrenOnly);
}

void GrayPageControl::upDateDots()
{
    // Every system this runs on lays its dots out the newer way.
    updateDotsIos7();
}

void GrayPageControl::updateDotsIos7()
{
    // Without images of their own the dots take the bundle's dot pictures.
    const QPixmap normal = m_normalImage.isNull() ? KitImage::imageNamed(QStringLiteral("page_dot")) : m_normalImage;
    const QPixmap select =
        m_selectImage.isNull() ? KitImage::imageNamed(QStringLiteral("page_dot_selected")) : m_selectImage;
    const QList<QWidget *> all = dots();
    for (int at = 0; at < all.size(); ++at) {
        QWidget *dot = all.at(at);
        dot->resize(kDotSide, kDotSide);
        const bool current = at == m_currentPage;
        const QPixmap &image = current ? select : normal;
        QPalette palette = dot->palette();
        if (image.isNull()) {
            palette.setColor(QPalette::Window, current ? QColor(102, 102, 102) : QColor(204, 204, 204));
        } else {
            palette.setBrush(QPalette::Window, QBrush(image.scaled(QSize(kDotSide, kDotSide) * image.devicePixelRatio(),
                                                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        }
        dot->setPalette(palette);
        dot->setProperty("selected", current);
    }
}

void GrayPageControl::upDateDotsIos6()
{
    // The older systems showed image views; the dots here are all plain views.
    updateDotsIos7();
}

void GrayPageControl::layoutDots()
{
    const QList<QWidget *> all = dots();
    const int span = all.isEmpty() ? 0 : int(all.size() - 1) * kDotPitch + kDotSide;
    int x = (width() - span) / 2;
    const int y = (height() - kDotSide) / 2;
    for (QWidget *dot : all) {
        dot->move(x, y);
        x += kDotPitch;
    }
}

void GrayPageControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutDots();
}

void GrayPageControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_numberOfPages < 2) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int step = event->position().x() < width() / 2.0 ? -1 : 1;
    const int page = std::clamp(m_currentPage + step, 0, m_numberOfPages - 1);
    if (page == m_currentPage)
        return;
    setCurrentPage(page);
    emit valueChanged();
}

// ---- GuideButton ----

GuideButton::GuideButton(QWidget *parent) : QAbstractButton(parent)
{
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
    const bool tall = pixels == QSize(640, 1136);
    const bool short4 = pixels == QSize(640, 960);

    m_scrollView = new PagingScrollView(this);
    m_scrollView->setGeometry(0, 0, W, H);
    m_scrollView->setContentSize(QSize(2 * W, H));
    connect(m_scrollView, &PagingScrollView::didScroll, this, &GuideView::scrollViewDidScroll);

    for (int n = 1; n <= 2; ++n) {
        auto *picture = new QLabel(m_scrollView->contentView());
        picture->setObjectName(QStringLiteral("guidePicture%1").arg(n));
        picture->setGeometry(W * (n - 1), 0, W, H);
        picture->setScaledContents(true);
        const QString name = (short4 ? QStringLiteral("welcome_%1.png") : QStringLiteral("welcome-568h_%1.png")).arg(n);
        picture->setPixmap(KitImage::imageNamed(name));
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
            m_experienceBtn->setText(QStringLiteral("立即体验"));
            connect(m_experienceBtn, &QAbstractButton::clicked, this, &GuideView::btnClick);
        }
    }

    m_pageController = new GrayPageControl(this);
    const QRect dotsFrame = tall ? QRect(0, H - 50, W, 30) : QRect(0, H - 30, W, 30);
    QRect dotsBounds(0, 0, 42, 16);
    dotsBounds.moveCenter(dotsFrame.center());
    m_pageController->setGeometry(dotsBounds);
    m_pageController->setNumberOfPages(2);
    m_pageController->setCurrentPage(0);
    connect(m_pageController, &GrayPageControl::valueChanged, this, &GuideView::pageChanged);
    m_pageController->upDateDots();

    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

GuideView::~GuideView() = default;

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
    if (theme == QLatin1String(ThemeManager::kNetGreen) || theme == QLatin1String(ThemeManager::kWhiteGreen)) {
        m_experienceBtn->setTitleColor(QColor(11, 126, 129), GuideButton::Normal);
        m_experienceBtn->setTitleColor(QColor(232, 246, 247), GuideButton::Highlighted);
        m_experienceBtn->setTitleColor(QColor(232, 246, 247), GuideButton::Selected);
        m_experienceBtn->setBackgroundImage(KitImage::imageNamed(QStringLiteral("coming_btn.png")),
                                            GuideButton::Normal);
        const QPixmap pressed = KitImage::imageNamed(QStringLiteral("coming_btn_HL.png"));
        m_experienceBtn->setBackgroundImage(pressed, GuideButton::Highlighted);
        m_experienceBtn->setBackgroundImage(pressed, GuideButton::Selected);
    } else if (theme == QLatin1String(ThemeManager::kWhiteBlue)) {
        const QPixmap background = KitImage::imageNamed(QStringLiteral("new__coming_btn"));
        for (auto state : {GuideButton::Normal, GuideButton::Highlighted, GuideButton::Selected}) {
            m_experienceBtn->setTitleColor(QColor(76, 143, 224), state);
            m_experienceBtn->setBackgroundImage(background, state);
        }
    }
}

void GuideView::pageChanged() {}

void GuideView::scrollViewDidScroll()
{
    const double width = m_scrollView->width();
    const double x = m_scrollView->contentOffset();
    const int page = int(std::floor((x - width / 2) / width)) + 1;
    m_pageController->setVisible(page < 1);
    m_pageController->setCurrentPage(page);
}

void GuideView::btnClick()
{
    if (!m_isSelectNode) {
        removeGuideView();
        return;
    }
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
            auto *alert = new AlertView(QStringLiteral("提醒"), QStringLiteral("服务器异常，请稍后重试"),
                                        QStringLiteral("知道了"));
            alert->show();
        },
        QStringLiteral("node/getPro.do"), std::nullopt);
}

void GuideView::changePickerData(const std::optional<KZAreaModel> &area)
{
    if (!area)
        return;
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
            auto *alert = new AlertView(QString(), QStringLiteral("节点获取失败,请重试"), QStringLiteral("确定"));
            alert->show();
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), chosen.proCode}});
}

void GuideView::closeAfterNodeChoice()
{
    removeGuideView();
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->goMainView();
    // The new interface went in above the guide; it slides away on top.
    if (!isHidden()) {
        raise();
        if (auto *window = qobject_cast<MainWindow *>(parentWidget()))
            window->restack();
    }
    getAccountListRequest();
    const GlobalData &state = GlobalData::shareInstance();
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                          QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                      {QStringLiteral("channel"), QStringLiteral("1")},
                                                      {QStringLiteral("token"), state.deviceToken}});
}

void GuideView::getAccountListRequest()
{
    KZHttpRequest::getAccountListWithBlock(
        {}, QStringLiteral("extuser/getAccountList.do"),
        QJsonObject{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId},
                    {QStringLiteral("userType"), QStringLiteral("1003")}});
}

void GuideView::removeGuideView()
{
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
    opacity->setEndValue(0.6);
    auto *slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(kCloseMilliseconds);
    slide->setEasingCurve(QEasingCurve::InQuad);
    slide->setEndValue(QPoint(-MainWindow::kWidth, y()));
    connect(group, &QAbstractAnimation::finished, this, [this] {
        if (m_viewController) {
            if (NavigationController *navigation = m_viewController->navigationController())
                navigation->setNavigationBarHidden(false);
            NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kRemoveGuideViewNotification));
        }
        hide();
        setParent(nullptr);
        deleteLater();
    });
    group->start();
}

void GuideView::showBusy()
{
    hideBusy();
    m_hud = ProgressHud::showOn(this);
}

void GuideView::hideBusy()
{
    if (m_hud)
        m_hud->hide(true);
    m_hud = nullptr;
}

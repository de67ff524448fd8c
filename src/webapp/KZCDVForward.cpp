/*
 * Hosts three native pages a web app can open, plus the plug-in that pushes them onto the current
 * navigation stack. goScan stores the command's callback id and makes the plug-in the scan page's
 * delegate, so the decoded text comes back through GetResultForScan as a kept-callback answer. The
 * document page fetches relative picture paths for a typed id, prefixes each with the current
 * node's download URL and pushes a photo browser with them. goFileExplorer builds a one-picture
 * browser the same way. When bundle images are missing, simple drawings of the frame and line are
 * used.
 */
#include "KZCDVForward.h"

#include "BarButtonItem.h"
#include "CommandDelegate.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "KZMediaFunctions.h"
#include "KZNativeDialogs.h"
#include "KZScanDecoder.h"
#include "KZSoundEffect.h"
#include "KitFont.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

Q_LOGGING_CATEGORY(lcForward, "kz.webapp.forward")

namespace {

// These heights are subtracted from the window height to get the area below the bars, which is
// used to centre the scan frame and size the photo browser.
constexpr int kStatusBarHeight = 20;
constexpr int kNavigationBarHeight = 44;

// The "back" bundle image is tried first, then the theme's "nav_back"; the action is connected
// with the page as context, so it is dropped together with the page.
void addBackItem(KZBaseViewController *page, const QString &name, std::function<void()> action)
{
    QPixmap image = KitImage::imageNamed(QStringLiteral("back"));
    if (image.isNull())
        image = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(image, page->navigationItem());
    back->setObjectName(name);
    QObject::connect(back, &BarButtonItem::triggered, page, std::move(action));
    page->navigationItem()->setLeftBarButtonItem(back);
}

// Sets the custom title label when the page has one, and always the page title.
void setTitleText(KZBaseViewController *page, const QString &title)
{
    if (page->myNavTitle())
        page->myNavTitle()->setText(title);
    page->setTitle(title);
}

// Pops only when the page is on top, so a second back tap or a late scan result cannot pop some
// other page pushed above it.
void popPage(ViewController *page, bool animated)
{
    if (NavigationController *navigation = page->navigationController())
        if (navigation->topViewController() == page)
            navigation->popViewController(animated);
}

// The bundle's picture when there is one, else a plain drawing of it.
QPixmap frameImage()
{
    QPixmap image = KitImage::imageNamed(QStringLiteral("scan_bg_view"));
    if (!image.isNull())
        return image;
    // Draws a transparent 220x220 square with green corner brackets 24 long and 4 wide.
    image = QPixmap(KZCDVScanViewController::kFrameSide, KZCDVScanViewController::kFrameSide);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0, 200, 0), 4));
    const int side = KZCDVScanViewController::kFrameSide, corner = 24;
    // Strokes run inward from each corner: for the corner at x 0 the horizontal stroke goes +24,
    // and for x 220 it goes -24; y works the same way.
    for (const QPoint p : {QPoint(0, 0), QPoint(side, 0), QPoint(0, side), QPoint(side, side)}) {
        const int dx = p.x() ? -corner : corner, dy = p.y() ? -corner : corner;
        painter.drawLine(p, p + QPoint(dx, 0));
        painter.drawLine(p, p + QPoint(0, dy));
    }
    return image;
}

QPixmap lineImage()
{
    QPixmap image = KitImage::imageNamed(QStringLiteral("scan_line"));
    if (!image.isNull())
        return image;
    // Draws a 220x10 image whose 2-pixel band at y 4 fades from transparent to green at the middle
    // and back to transparent.
    image = QPixmap(KZCDVScanViewController::kFrameSide, KZCDVScanViewController::kLineHeight);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, KZCDVScanViewController::kFrameSide, 0);
    gradient.setColorAt(0, QColor(0, 200, 0, 0));
    gradient.setColorAt(0.5, QColor(0, 200, 0, 220));
    gradient.setColorAt(1, QColor(0, 200, 0, 0));
    painter.fillRect(0, 4, KZCDVScanViewController::kFrameSide, 2, gradient);
    return image;
}

// The picture at that size in points, drawn at its own pixel ratio (the
// bundle's come at ratio 2: scaled by pixels, they would fill half of it).
QPixmap sizedInPoints(const QPixmap &image, int width, int height)
{
    // A ratio-2 bundle image sized to 220x220 points is scaled to 440x440 pixels and marked ratio
    // 2, so it covers 220 points.
    const qreal ratio = image.devicePixelRatio();
    QPixmap sized =
        image.scaled(qRound(width * ratio), qRound(height * ratio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    sized.setDevicePixelRatio(ratio);
    return sized;
}

} // namespace

// ---- scan page ----

KZCDVScanViewController::KZCDVScanViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("scanPage"));
}

KZCDVScanViewController::~KZCDVScanViewController()
{
    // Stops the camera and the sweep also when the page is destroyed without a read or a back tap.
    stopReader();
}

void KZCDVScanViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setTitleText(this, QStringLiteral("二维码扫描"));
    addBackItem(this, QStringLiteral("scanBack"), [this] { backAction(); });

    m_readerView = new QWidget(this);
    m_readerView->setObjectName(QStringLiteral("readerView"));
    // The reader view covers the whole window, and the camera preview fills it behind the frame.
    m_readerView->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight);
    m_preview = new QLabel(m_readerView);
    m_preview->setGeometry(m_readerView->rect());
    m_preview->setAlignment(Qt::AlignCenter);

    // Centres the frame in the space below the status and navigation bars: for a window height H,
    // top = (H - 20 - 44 - 220) / 2.
    const int top = (MainWindow::kHeight - kStatusBarHeight - kNavigationBarHeight - kFrameSide) / 2;
    auto *frame = new QLabel(m_readerView);
    frame->setObjectName(QStringLiteral("scanFrame"));
    frame->setPixmap(sizedInPoints(frameImage(), kFrameSide, kFrameSide));
    const int left = (MainWindow::kWidth - kFrameSide) / 2;
    frame->setGeometry(left, top, kFrameSide, kFrameSide);
    m_frameView = frame;
    auto *line = new QLabel(frame);
    line->setObjectName(QStringLiteral("readLineView"));
    line->setPixmap(sizedInPoints(lineImage(), kFrameSide, kLineHeight));
    line->setGeometry(0, 0, kFrameSide, kLineHeight);
    m_readLineView = line;

    // Without a camera the picture of a code is the only way in; say so.
    const int below = top + kFrameSide + 16;
    m_noCameraLabel = new QLabel(QStringLiteral("未检测到摄像头，请选择含有二维码或条形码的图片"), m_readerView);
    m_noCameraLabel->setObjectName(QStringLiteral("noCameraLabel"));
    m_noCameraLabel->setWordWrap(true);
    m_noCameraLabel->setAlignment(Qt::AlignCenter);
    m_noCameraLabel->setGeometry(20, below, MainWindow::kWidth - 40, 40);
    m_pickButton = new QPushButton(QStringLiteral("从相册选取图片"), m_readerView);
    m_pickButton->setObjectName(QStringLiteral("pickImageButton"));
    m_pickButton->setGeometry(left, below + 50, kFrameSide, 40);
    connect(m_pickButton, &QPushButton::clicked, this, &KZCDVScanViewController::pickImage);

    // The sweep starts before the camera, so the line runs with or without one; the no-camera
    // label shows only when startCamera left m_camera null.
    startSweep();
    startCamera();
    m_noCameraLabel->setVisible(!m_camera);
}

void KZCDVScanViewController::startSweep()
{
    // The animation is owned by the page and moves the line's geometry inside the frame, from y 0
    // to y 210.
    m_sweep = new QPropertyAnimation(m_readLineView, "geometry", this);
    m_sweep->setStartValue(QRect(0, 0, kFrameSide, kLineHeight));
    // From the frame's top to its bottom, never past it.
    m_sweep->setEndValue(QRect(0, kFrameSide - kLineHeight, kFrameSide, kLineHeight));
    m_sweep->setDuration(kSweepMilliseconds);
    m_sweep->setEasingCurve(QEasingCurve::InQuad);
    // Each finished sweep restarts from the top until a code has been read.
    connect(m_sweep, &QPropertyAnimation::finished, this, [this] {
        if (!m_isAnmotion)
            m_sweep->start();
    });
    m_sweep->start();
}

void KZCDVScanViewController::startCamera()
{
    // Without media functions or a camera, m_camera stays null and the picture button is the only
    // way in.
    const KZMediaFunctions *media = KZMedia::functions();
    if (!media || !media->hasCamera())
        return;
    QPointer<KZCDVScanViewController> self(this);
    // Both callbacks capture a QPointer, so frames or errors arriving after the page is gone are
    // dropped; a failure only rewrites and shows the label.
    m_camera = media->startCamera(
        this,
        [self](const QImage &frame) {
            if (self)
                self->readFrame(frame);
        },
        [self](const QString &text) {
            if (!self)
                return;
            qCWarning(lcForward) << "camera failed:" << text;
            self->m_noCameraLabel->setText(QStringLiteral("摄像头无法使用，请选择含有二维码或条形码的图片"));
            self->m_noCameraLabel->show();
        });
}

void KZCDVScanViewController::readFrame(const QImage &image)
{
    // Frames are skipped once a code was read, and also while another frame is still being
    // decoded.
    if (m_isAnmotion || m_frameBusy)
        return;
    m_frameBusy = true;
    // KeepAspectRatioByExpanding fills the preview and crops the longer side.
    m_preview->setPixmap(QPixmap::fromImage(image.scaled(m_preview->size(), Qt::KeepAspectRatioByExpanding)));
    readImage(image);
    m_frameBusy = false;
}

// May run on a read, on back and in the destructor; deleting through the QPointer does nothing
// once the camera is gone or when there never was one.
void KZCDVScanViewController::stopReader()
{
    // The camera stops with its handle.
    delete m_camera.data();
    if (m_sweep)
        m_sweep->stop();
}

bool KZCDVScanViewController::readImage(const QImage &image)
{
    // After one delivered read every later call returns false, so the delegate hears at most one
    // text per page.
    if (m_isAnmotion)
        return false;
    const QList<KZScanDecoder::Symbol> symbols = KZScanDecoder::decode(image);
    if (symbols.isEmpty())
        return false;
    // When a picture holds several symbols, only the first one counts.
    const QString text = KZScanDecoder::textOf(symbols.first().data);
    qCInfo(lcForward) << "code read:" << symbols.first().type << text;
    // The flag is set before the delegate is called, so frames arriving during delivery are
    // ignored.
    m_isAnmotion = true;
    stopReader();
    if (m_delegate)
        m_delegate->GetResultForScan(text);
    popPage(this, true);
    return true;
}

void KZCDVScanViewController::pickImage()
{
    QPointer<KZCDVScanViewController> self(this);
    KZNativeDialogs::chooseFile(this, QStringLiteral("选择图片"), [self](const std::optional<QString> &path) {
        if (!self || !path)
            return;
        QImageReader reader(*path);
        // Applies the file's orientation tag before the image is decoded.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            self->showMBHudAWhile(QStringLiteral("无法读取该图片"));
            return;
        }
        if (!self->readImage(image))
            self->showMBHudAWhile(QStringLiteral("未识别到二维码或条形码"));
    });
}

void KZCDVScanViewController::backAction()
{
    stopReader();
    popPage(this, true);
}

// ---- photo browser ----

KZPhotoBrowser::KZPhotoBrowser(const QStringList &photos, QWidget *parent)
    : KZBaseViewController(parent), m_photos(photos)
{
    setObjectName(QStringLiteral("photoBrowser"));
}

QString KZPhotoBrowser::photoAtIndex(int index) const
{
    // An out-of-range index gives an empty string instead of reaching QStringList::at.
    return index >= 0 && index < m_photos.size() ? m_photos.at(index) : QString();
}

void KZPhotoBrowser::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    addBackItem(this, QStringLiteral("photoBrowserBack"), [this] { popPage(this, true); });

    // This is the area below the bars; its bottom 80 points hold the 36-point address row and then
    // the 32-point button row.
    const int height = MainWindow::kHeight - kStatusBarHeight - kNavigationBarHeight;
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("photo"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setGeometry(0, 0, MainWindow::kWidth, height - 80);
    m_address = new QLabel(this);
    m_address->setWordWrap(true);
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setGeometry(10, height - 80, MainWindow::kWidth - 20, 36);
    auto *previous = new QPushButton(QStringLiteral("上一张"), this);
    previous->setObjectName(QStringLiteral("previousPhoto"));
    previous->setGeometry(10, height - 40, 80, 32);
    connect(previous, &QPushButton::clicked, this, [this] { showIndex(m_index - 1); });
    m_counter = new QLabel(this);
    m_counter->setAlignment(Qt::AlignCenter);
    m_counter->setGeometry(100, height - 40, MainWindow::kWidth - 200, 32);
    auto *next = new QPushButton(QStringLiteral("下一张"), this);
    next->setObjectName(QStringLiteral("nextPhoto"));
    next->setGeometry(MainWindow::kWidth - 90, height - 40, 80, 32);
    connect(next, &QPushButton::clicked, this, [this] { showIndex(m_index + 1); });
    // Shows the first picture; with an empty list showIndex returns at once and the labels stay
    // empty.
    showIndex(0);
}

void KZPhotoBrowser::showIndex(int index)
{
    // Previous on the first picture or next on the last one is ignored, so m_index stays in range.
    if (m_photos.isEmpty() || index < 0 || index >= m_photos.size())
        return;
    m_index = index;
    const QString address = photoAtIndex(index);
    // The title is set even before the view has loaded; the labels exist only after viewDidLoad,
    // hence the m_picture check.
    setTitleText(this, QStringLiteral("%1/%2").arg(index + 1).arg(m_photos.size()));
    if (!m_picture)
        return;
    m_counter->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(m_photos.size()));
    m_address->setText(address);
    m_picture->setText(QStringLiteral("加载中…"));
    const QUrl url(address);
    // Relative or malformed addresses are not requested and show the failure text at once.
    if (!url.isValid() || url.isRelative()) {
        m_picture->setText(QStringLiteral("图片无法加载"));
        return;
    }
    // Through the app's own client, so the platform's certificates count.
    auto client = KZHttpClient::make<KZHttpClient>(url);
    QPointer<KZPhotoBrowser> self(this);
    KZHttpClient::Handlers handlers;
    // A reply for an index the user has already left is dropped, so it cannot overwrite the
    // picture now shown.
    handlers.finished = [self, client, index](const KZHttpResponse &response) {
        if (!self || self->m_index != index || !self->m_picture)
            return;
        QImage image;
        // A transport error or any status other than 200 leaves the image null and shows the
        // failure text.
        if (!response.error && response.statusCode == 200)
            image.loadFromData(response.body);
        if (image.isNull())
            self->m_picture->setText(QStringLiteral("图片无法加载"));
        else
            self->m_picture->setPixmap(QPixmap::fromImage(
                image.scaled(self->m_picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    };
    client->send("GET", QNetworkRequest(url), {}, std::move(handlers));
}

// ---- document page ----

KZCDVPDFViewController::KZCDVPDFViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("pdfPage"));
}

void KZCDVPDFViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setTitleText(this, QStringLiteral("PDF预览页"));
    addBackItem(this, QStringLiteral("pdfBack"), [this] { backAction(); });

    m_idField = new QLineEdit(this);
    m_idField->setObjectName(QStringLiteral("idField"));
    m_idField->setGeometry(10, 10, MainWindow::kWidth - 20, 40);
    QFont idFont = KitFont::face();
    idFont.setPointSize(14);
    m_idField->setFont(idFont);
    m_idField->setPlaceholderText(QStringLiteral("输入id"));
    m_idField->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid rgb(0, 0, 255); border-radius: 2px; background: white; }"));

    m_getURLBtn = new QPushButton(QStringLiteral("获取图片"), this);
    m_getURLBtn->setObjectName(QStringLiteral("getURLBtn"));
    m_getURLBtn->setGeometry(10, 70, MainWindow::kWidth - 20, 40);
    m_getURLBtn->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid rgb(0, 0, 255); border-radius: 2px; "
                                              "color: rgb(255, 0, 0); background: transparent; }"));
    connect(m_getURLBtn, &QPushButton::clicked, this, &KZCDVPDFViewController::getURL);
}

void KZCDVPDFViewController::getURL()
{
    // A blank id is ignored without any message.
    if (!m_idField || StringUtility::isBlankString(m_idField->text()))
        return;
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    // This HUD is closed on every reply path, with a message on failure or an empty list.
    showMBHudAndWithMsg();
    QPointer<KZCDVPDFViewController> self(this);
    KZHttpRequest::getPhotosURLrWithBlock(
        [self](const std::optional<KZHttpError> &error, const std::optional<QStringList> &paths) {
            if (!self)
                return;
            if (error || !paths) {
                self->stopMBHudAndWithMsg(QStringLiteral("网络异常"));
                return;
            }
            if (paths->isEmpty()) {
                self->stopMBHudAndWithMsg(QStringLiteral("获取失败"));
                return;
            }
            self->stopMBHudAndWithMsg();
            // Each relative path is appended to the node's download URL with no separator added:
            // base B and path p give B + p.
            const QString base = GlobalData::shareInstance().currentNode.downloadUrl;
            self->m_photos.clear();
            for (const QString &path : *paths)
                self->m_photos << base + path;
            // A new browser is pushed for each successful fetch, holding its own copy of the list.
            auto *browser = new KZPhotoBrowser(self->m_photos);
            self->m_browser = browser;
            if (NavigationController *navigation = self->navigationController())
                navigation->pushViewController(browser, true);
        },
        QStringLiteral("file/queryOfficeById.do"), m_idField->text());
}

void KZCDVPDFViewController::backAction()
{
    popPage(this, true);
}

// ---- plug-in ----

KZCDVForward::KZCDVForward(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("goScan"), [this](const PluginCommand &command) { goScan(command); });
    addAction(QStringLiteral("goPDFBrowser"), [this](const PluginCommand &command) { goPDFBrowser(command); });
    addAction(QStringLiteral("goFileExplorer"), [this](const PluginCommand &command) { goFileExplorer(command); });
}

void KZCDVForward::goScan(const PluginCommand &command)
{
    // The id is stored before any check, so a newer call replaces an older one even when no page
    // can be pushed; only the latest scan call is answered.
    m_scanCallBackId = command.callbackId();
    KZBaseViewController *page = viewController();
    NavigationController *navigation = page ? page->navigationController() : nullptr;
    if (!navigation)
        return;
    auto *scan = new KZCDVScanViewController;
    // The scan page holds the plug-in as a raw delegate pointer.
    scan->setDelegate(this);
    m_scanVc = scan;
    navigation->pushViewController(scan, true);
}

void KZCDVForward::goPDFBrowser(const PluginCommand &)
{
    KZBaseViewController *page = viewController();
    NavigationController *navigation = page ? page->navigationController() : nullptr;
    if (!navigation)
        return;
    auto *pdf = new KZCDVPDFViewController;
    m_pdfVc = pdf;
    navigation->pushViewController(pdf, true);
}

void KZCDVForward::goFileExplorer(const PluginCommand &command)
{
    // [0] must be an object with a string "path" relative to the current node's download URL;
    // anything else does nothing.
    const QJsonValue path = command.argumentAt(0).toObject().value(QStringLiteral("path"));
    if (!path.isString())
        return;
    KZBaseViewController *page = viewController();
    NavigationController *navigation = page ? page->navigationController() : nullptr;
    // m_photos is set even when there is no navigation controller to push to.
    m_photos = QStringList{GlobalData::shareInstance().currentNode.downloadUrl + path.toString()};
    if (!navigation)
        return;
    auto *browser = new KZPhotoBrowser(m_photos);
    m_browser = browser;
    navigation->pushViewController(browser, true);
}

void KZCDVForward::GetResultForScan(const QString &text)
{
    // The sound plays for every result, including a null text.
    KZSoundEffect::playMessageSentSound();
    // A null text answers NO_RESULT, while an empty but non-null text is still sent as OK.
    const bool answerable = !text.isNull() && !m_scanCallBackId.isEmpty();
    PluginResult result = answerable ? PluginResult::ok(text) : PluginResult(PluginResult::NoResult);
    result.setKeepCallback(true);
    // Without a stored callback id nothing is sent.
    if (commandDelegate() && !m_scanCallBackId.isEmpty())
        commandDelegate()->sendPluginResult(result, m_scanCallBackId);
}

/*
 * Page helpers shared across the shell: bar buttons painted by a local QPushButton subclass,
 * alerts, type-id halves, file and folder sizes, answer-kind checks, and the opening of web apps.
 * Opening runs through openInstalled or goAppWebViewByPath: each refuses while GlobalData says an
 * app is started, checks the app folder (and page), reads the manifest, and when it needs log-in
 * picks the default customer number of the manifest's account type before starting. With no
 * numbers loaded, openAfterAccountList fetches the account list first and finishes the choice in
 * its callback. When the user has no number of that type, the binding page starts instead of the
 * requested one.
 */
#include "KZUnitsMethods.h"

#include "AlertView.h"
#include "AppPaths.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZBehaviourReport.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "KZTypeId.h"
#include "KZWebAppManipulator.h"
#include "KitImage.h"
#include "Logging.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserInfoModel.h"
#include "UserInfoOperations.h"
#include "ViewController.h"
#include "WebAppManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace {

const QString kAccountListPath = QStringLiteral("extuser/getAccountList.do");
const QString kOpenAppEvent = QStringLiteral("4");
const QString kNoFile = QStringLiteral("无法找到文件");
const QString kNoNetwork = QStringLiteral("抱歉，当前没有网络。");
const QString kGotIt = QStringLiteral("知道了");
const QString kOk = QStringLiteral("确定");

// Every bar button gets this fixed height; only the width differs per helper.
constexpr int kBarButtonHeight = 25;

QFont barButtonFont()
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(14);
    return font;
}

// A navigation-bar button that draws its own backgrounds and title colours
// per state, as the phone kit's custom buttons do.
class BarButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Drawn over the whole button, stretched by its caps when both caps are set.
    QPixmap normalBackground;
    QPixmap highlightedBackground; // also when selected
    QPixmap image;                 // centred over the background
    QColor normalTitle = Qt::white;
    QColor highlightedTitle = Qt::white;
    QColor selectedTitle = Qt::white;
    Qt::Alignment titleAlignment = Qt::AlignCenter;
    // Caps of a stretched background; negative: scaled whole.
    int leftCap = -1;
    int topCap = -1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Pressed and checked both choose the highlighted background; when that is null the normal
        // one is drawn.
        const bool highlighted = isDown();
        const bool selected = isChecked();
        const QPixmap &background =
            (highlighted || selected) && !highlightedBackground.isNull() ? highlightedBackground : normalBackground;
        if (!background.isNull())
            drawBackground(painter, background);
        if (!image.isNull()) {
            // Sized in device-independent pixels, so an image of a higher pixel ratio draws at its
            // logical size, centred.
            const QSizeF size = image.deviceIndependentSize();
            const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
            painter.drawPixmap(target, image, image.rect());
        }
        if (!text().isEmpty()) {
            painter.setFont(font());
            // For the title colour, pressed wins over checked.
            painter.setPen(highlighted ? highlightedTitle : selected ? selectedTitle : normalTitle);
            painter.drawText(rect(), int(titleAlignment | Qt::AlignVCenter), text());
        }
    }

private:
    // The middle row and column between the caps stretch; the rest keeps its size.
    void drawBackground(QPainter &painter, const QPixmap &pixmap)
    {
        // A negative cap on either side scales the whole pixmap to the button.
        if (leftCap < 0 || topCap < 0) {
            painter.drawPixmap(rect(), pixmap);
            return;
        }
        // Source rectangles are in device pixels, hence the ratio; target rectangles are in widget
        // units.
        const qreal ratio = pixmap.devicePixelRatio();
        const QSizeF size = pixmap.deviceIndependentSize();
        const qreal left = qMin<qreal>(leftCap, size.width());
        const qreal top = qMin<qreal>(topCap, size.height());
        // Only one unit between the caps stretches; the right and bottom parts keep the rest. E.g.
        // a 30 x 30 image, caps 10 and 10, on a 100 x 50 button: xs = {0, 10, 11, 30}, txs = {0,
        // 10, 81, 100}, so column 10 to 11 stretches to 71 units while the 10 and 19 wide sides
        // keep their size.
        const qreal right = qMax<qreal>(0, size.width() - left - 1);
        const qreal bottom = qMax<qreal>(0, size.height() - top - 1);
        const qreal xs[] = {0, left, size.width() - right, size.width()};
        const qreal ys[] = {0, top, size.height() - bottom, size.height()};
        const qreal txs[] = {0, left, width() - right, qreal(width())};
        const qreal tys[] = {0, top, height() - bottom, qreal(height())};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const QRectF source(xs[column] * ratio, ys[row] * ratio, (xs[column + 1] - xs[column]) * ratio,
                                    (ys[row + 1] - ys[row]) * ratio);
                const QRectF target(txs[column], tys[row], txs[column + 1] - txs[column], tys[row + 1] - tys[row]);
                // On a button smaller than the fixed parts, a middle target gets a negative size
                // and is skipped, and the outer pieces overlap instead.
                if (source.isEmpty() || target.isEmpty())
                    continue;
                painter.drawPixmap(target, pixmap, source);
            }
        }
    }
};

// The click is connected with the page as its context, so it stops firing once the page is
// destroyed.
BarButton *makeBarButton(ViewController *page, std::function<void()> function, int width)
{
    auto *button = new BarButton;
    button->setObjectName(QStringLiteral("barButton"));
    button->setFont(barButtonFont());
    button->setFixedSize(width, kBarButtonHeight);
    button->setCursor(Qt::PointingHandCursor);
    // With no function the button still draws and presses but does nothing.
    if (function)
        QObject::connect(button, &QPushButton::clicked, page, std::move(function));
    return button;
}

void showAlert(const QString &title, const QString &message, const QString &button)
{
    auto *alert = new AlertView(title, message, button);
    alert->show();
}

// The completion holds either a text or an HTTP error; anything else yields an empty message.
QString messageOf(const KZCompletionInfo &info)
{
    if (const auto *text = std::get_if<QString>(&info))
        return *text;
    if (const auto *error = std::get_if<KZHttpError>(&info))
        return error->description;
    return {};
}

// Makes the default among the bound numbers of the type the one the web app
// acts for. False when none of that type is bound.
bool chooseDefaultNumber(const QString &accountType)
{
    const QList<UserInfoOperations::Record> numbers = UserInfoOperations::queryAllBindAccout(accountType);
    if (numbers.isEmpty())
        return false;
    // The first record marked default wins. When none is marked, GlobalData keeps its earlier user
    // id and type, yet the result is still true, so the app starts rather than the binding page.
    for (const UserInfoOperations::Record &number : numbers) {
        if (number && number->isDefault) {
            GlobalData &state = GlobalData::shareInstance();
            state.publicUserId = number->userId;
            state.bindAccountType = number->aType;
            break;
        }
    }
    return true;
}

void start(const QString &folder, NavigationController *navigationController, const QString &html)
{
    KZWebAppManipulator::defaultCommand()->startWebAppIn(folder, navigationController, html);
}

void sendOpenEvent()
{
    // The app id is read from GlobalData when the event is sent, so openAppId must already be set,
    // as openInstalled does before it gets here.
    reportBehaviour({.eventId = kOpenAppEvent,
                     .appId = GlobalData::shareInstance().openAppId,
                     .label = QStringLiteral("打开应用")});
}

// The three ways in differ only in what they record and send.
enum class Route {
    Catalogue,     // an installed app, its own start page, behaviour event
    CataloguePage, // an installed app on a given page, no event
    Resource,      // a web app of the bundle (the message centre)
};

bool isRefusedWhileOpen()
{
    // While isStartApp is set, each open request ends here with only a log line, no alert.
    if (GlobalData::shareInstance().isStartApp) {
        KZLOG_ERROR("_______  ___  当前有应用打开 ！！！");
        return true;
    }
    return false;
}

// Loads the customer numbers, then starts the app with the default of its type
// (or on the binding page). Nothing happens once the stack is gone.
void openAfterAccountList(Route route, const QString &appId, const QString &folder,
                          NavigationController *navigationController, const QString &accountType, const QString &html)
{
    // Checked before the request, so nothing is sent offline and the user gets the alert instead.
    if (!HTNetwork::isNetworkAvailable()) {
        showAlert(QStringLiteral(""), kNoNetwork, kOk);
        return;
    }
    const GlobalData &state = GlobalData::shareInstance();
    QJsonObject parameters;
    parameters.insert(QStringLiteral("userId"), state.loginSucId);
    parameters.insert(QStringLiteral("userType"), state.isLogin ? QStringLiteral("1002") : QStringLiteral("1003"));
    // The request outlives this call; the guard tells the callback that the stack has been
    // destroyed meanwhile, and then it does nothing, not even an alert.
    QPointer<NavigationController> stack(navigationController);
    KZHttpRequest::getAccountListWithBlock(
        [=](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (!stack)
                return;
            if (!ok) {
                showAlert(QStringLiteral(""), messageOf(info), kOk);
                return;
            }
            if (!chooseDefaultNumber(accountType)) {
                start(folder, stack, QLatin1String(KZUnitsMethods::kBindAccountPage));
                return;
            }
            GlobalData &current = GlobalData::shareInstance();
            // Only the catalogue routes record the app id here; the Resource route leaves
            // openAppId as it is.
            if (route != Route::Resource)
                current.openAppId = appId;
            // Set to true outright, since only a manifest that needs log-in leads here.
            current.isNeedLoginWhenOpen = true;
            start(folder, stack, html);
        },
        kAccountListPath, parameters);
}

void openInstalled(Route route, const QString &appId, NavigationController *navigationController, const QString &html)
{
    if (isRefusedWhileOpen())
        return;
    KZLOG_INFO("open web app {}", appId);

    bool exists = false;
    // The id is validated before it becomes part of a path; an invalid id, a missing folder and a
    // page outside the folder all end in the same file-not-found alert.
    const std::optional<QString> folder =
        KZFileManager::isValidAppId(appId) ? KZFileManager::getAppPathWithAppId(appId, &exists) : std::nullopt;
    if (!folder || !exists || !KZWebAppManipulator::isPageInside(*folder, html)) {
        showAlert(QStringLiteral(""), kNoFile, kGotIt);
        return;
    }

    const WebAppManifest manifest =
        WebAppManifest::fromFile(*folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    const bool needLogin = manifest.needLogin();
    const QString accountType = manifest.accountType().value_or(QString());
    // The app id and the log-in flag are written before any branch, so the asynchronous path
    // carries them too.
    GlobalData &state = GlobalData::shareInstance();
    state.openAppId = appId;
    state.isNeedLoginWhenOpen = needLogin;

    if (needLogin) {
        // No customer numbers loaded yet: the list is fetched and the start happens in the
        // callback, where no behaviour event is sent.
        if (!state.consnoArr) {
            openAfterAccountList(route, appId, *folder, navigationController, accountType, html);
            return;
        }
        if (!chooseDefaultNumber(accountType)) {
            start(*folder, navigationController, QLatin1String(KZUnitsMethods::kBindAccountPage));
            return;
        }
    }
    // Only the plain catalogue open reports the event; opening at a given page does not.
    if (route == Route::Catalogue)
        sendOpenEvent();
    start(*folder, navigationController, html);
}

} // namespace

void KZUnitsMethods::drawTheRightBarBtn(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                        const QPixmap &)
{
    if (!page)
        return;
    // A fixed width of 50; the title is not measured, so a long one is cut off by the button.
    BarButton *button = makeBarButton(page, std::move(function), 50);
    button->setText(btnTitle);
    ThemeManager &themes = ThemeManager::sharedInstance();
    button->normalBackground = themes.imageWithImageName(QStringLiteral("login_btn_off"));
    button->highlightedBackground = themes.imageWithImageName(QStringLiteral("login_btn_on"));
    const ThemeColours &colours = ThemeManager::colours(themes.theme());
    button->normalTitle = colours.barButtonTitle;
    // Without a pressed colour in the theme, the pressed and checked titles keep the default
    // white.
    if (colours.barButtonPressedTitle.isValid()) {
        button->highlightedTitle = colours.barButtonPressedTitle;
        button->selectedTitle = colours.barButtonPressedTitle;
    }
    page->navigationItem()->setRightBarButtonItem(new BarButtonItem(button));
}

void KZUnitsMethods::drawBackBarBtnItem(ViewController *page, std::function<void()> function)
{
    if (!page)
        return;
    // No title is set on this button, so its width comes down to the 20 units of padding around
    // the image.
    const int width = QFontMetrics(barButtonFont()).horizontalAdvance(QString()) + 20;
    BarButton *button = makeBarButton(page, std::move(function), width);
    button->setObjectName(QStringLiteral("backBarButton"));
    button->image = KitImage::imageNamed(QStringLiteral("back"));
    if (button->image.isNull()) // the bundle has no plain one: the theme's
        button->image = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    page->navigationItem()->setLeftBarButtonItem(new BarButtonItem(button));
}

void KZUnitsMethods::drawBackBarBtnItem(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                        const QPixmap &bgImage)
{
    if (!page)
        return;
    // Ten units of padding beyond the title's width, measured in the same font the button draws it
    // with.
    const int width = QFontMetrics(barButtonFont()).horizontalAdvance(btnTitle) + 10;
    BarButton *button = makeBarButton(page, std::move(function), width);
    button->setText(btnTitle);
    // Right-aligned, so the padding falls on the left, over the image's fixed 25-unit left cap.
    button->titleAlignment = Qt::AlignRight;
    button->normalBackground = bgImage;
    // With caps 25 and 20, only the unit column and row after them stretch to the button's width
    // and height.
    button->leftCap = 25;
    button->topCap = 20;
    page->navigationItem()->setLeftBarButtonItem(new BarButtonItem(button));
}

void KZUnitsMethods::apperaUIAlterView(const QString &text)
{
    // The text becomes the alert's title; the message stays empty.
    showAlert(text, QString(), kGotIt);
}

qint32 KZUnitsMethods::getUserTypeByTypeId(const QString &typeId)
{
    return KZTypeId::userType(typeId);
}

qint32 KZUnitsMethods::getAppTypeByTypeId(const QString &typeId)
{
    return KZTypeId::appType(typeId);
}

void KZUnitsMethods::goAppWebViewByAppId(const QString &appId, NavigationController *navigationController)
{
    // Both overloads run the same path and differ only in route: here the app's own start page,
    // passed as an empty page name.
    openInstalled(Route::Catalogue, appId, navigationController, QString());
}

void KZUnitsMethods::goAppWebViewByAppId(const QString &appId, NavigationController *navigationController,
                                         const QString &htmlPage)
{
    openInstalled(Route::CataloguePage, appId, navigationController, htmlPage);
}

void KZUnitsMethods::goAppWebViewByPath(const QString &path, NavigationController *navigationController)
{
    if (isRefusedWhileOpen())
        return;
    // Only a folder directly in the bundle.
    const QString folder = AppPaths::bundleFile(path);
    // The name must be a valid app id, resolve to a folder, and that folder must lie inside the
    // bundle, so no name leads outside it.
    if (!KZFileManager::isValidAppId(path) || !QFileInfo(folder).isDir() ||
        !KZFileManager::isPathInside(folder, AppPaths::bundle())) {
        showAlert(QStringLiteral(""), kNoFile, kGotIt);
        return;
    }
    const WebAppManifest manifest =
        WebAppManifest::fromFile(folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    const QString accountType = manifest.accountType().value_or(QString());
    GlobalData &state = GlobalData::shareInstance();
    // The same log-in handling as openInstalled; no app id is recorded and no behaviour event is
    // sent before it.
    if (manifest.needLogin()) {
        if (!state.consnoArr) {
            openAfterAccountList(Route::Resource, path, folder, navigationController, accountType, QString());
            return;
        }
        if (!chooseDefaultNumber(accountType)) {
            start(folder, navigationController, QLatin1String(kBindAccountPage));
            return;
        }
    }
    // Whatever folder opens, the app id recorded is the message centre's, and only on this
    // immediate path.
    state.openAppId = QLatin1String(kMsgCenterAppId);
    start(folder, navigationController, QString());
}

bool KZUnitsMethods::appForbiddenDelete(const QString &appId)
{
    bool exists = false;
    const std::optional<QString> folder =
        KZFileManager::isValidAppId(appId) ? KZFileManager::getAppPathWithAppId(appId, &exists) : std::nullopt;
    // An invalid or uninstalled app counts as deletable.
    if (!folder || !exists)
        return false;
    return WebAppManifest::fromFile(*folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName))
        .delForbidden();
}

qint64 KZUnitsMethods::fileSizeAtPath(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

qint64 KZUnitsMethods::folderSizeAtPath(const QString &path)
{
    if (!QFileInfo::exists(path))
        return 0;
    qint64 total = 0;
    // Hidden and system entries count too; every entry at every depth, folders included, is
    // measured with fileSizeAtPath.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        total += fileSizeAtPath(it.next());
    return total;
}

QString KZUnitsMethods::bytesToAvaiUnit(qint32 bytes)
{
    // Negative counts also land here, e.g. "-5B". Traced: 1536 gives "1.5KB", 1048576 gives
    // "1.00MB"; a qint32 stays under 2 GiB, so the GB branch prints below "2.000GB".
    if (bytes < 1024)
        return QString::asprintf("%dB", bytes);
    if (bytes < 1024 * 1024)
        return QString::asprintf("%.1fKB", bytes / 1024.0);
    if (bytes < 1024 * 1024 * 1024)
        return QString::asprintf("%.2fMB", bytes / (1024.0 * 1024.0));
    return QString::asprintf("%.3fGB", bytes / (1024.0 * 1024.0 * 1024.0));
}

QString KZUnitsMethods::userFilePath()
{
    const QString documents = AppPaths::documents();
    // The result of mkpath is not checked; the path is returned either way.
    if (!QFileInfo(documents).isDir())
        QDir().mkpath(documents);
    return documents;
}

bool KZUnitsMethods::dealJsonFromServer(JsonKind kind, const QJsonValue &value)
{
    switch (kind) {
    case JsonKind::Text:
        // Blank as StringUtility judges it; the header counts an absent value as blank.
        return value.isString() || StringUtility::isBlankString(value);
    case JsonKind::Array:
    case JsonKind::MutableArray:
        // The array kinds accept an absent value; the dictionary kinds below do not.
        return value.isArray() || value.isUndefined();
    case JsonKind::Dictionary:
    case JsonKind::MutableDictionary:
        return value.isObject();
    case JsonKind::Other:
        // Other matches no value, so it always gives false.
        break;
    }
    return false;
}

QImage KZUnitsMethods::createImageWithColor(const QColor &color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    // Filling one pixel converts the colour, alpha included, into the premultiplied format.
    image.fill(color);
    return image;
}

/*
 * Builds and runs the log-off sheet. showFrom creates it one screen-height below the top, hands it
 * to the main window's overlay and slides it up to the origin. initUI fills a bottom panel with a
 * note and two image buttons, whose clicks lead to logoffRequest or cancelBtnClip. Both exits end
 * in removeFromSuperview, which detaches the sheet and deletes it later. logoffRequest reads what
 * it needs from GlobalData before posting the log-off notice, then clears the session fields and
 * the stored password; only for a session that was logged in does it send the quit request, and
 * that answer is only logged.
 */
#include "KZLogOffView.h"

#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "KZAccountUi.h"
#include "KZHttpRequest.h"
#include "KZLoginViewController.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

using namespace KZAccountUi;

namespace {
const QString kDescribe = QStringLiteral("退出后不会删除任何历史数据，下次登录依然可以使用本账号。");
const QString kLogoff = QStringLiteral("退出当前账号");
const QString kLogOffCancel = QStringLiteral("取消");
const QString kQuitPath = QStringLiteral("user/cancleLogin.do");
} // namespace

// Delegates with an empty QRect, so the sheet stays zero-sized until a caller sets a geometry;
// initUI still builds the full content.
KZLogOffView::KZLogOffView(QWidget *parent) : KZLogOffView(QRect(), parent) {}

KZLogOffView::KZLogOffView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("logOffView"));
    setGeometry(frame);
    initUI();
}

KZLogOffView::~KZLogOffView() = default;

KZLogOffView *KZLogOffView::showFrom(NavigationController *superNavigation)
{
    MainWindow *window = MainWindow::current();
    // Starts at y = H, just below the visible area; the animation's end value (0, 0) brings it up
    // over kSlideMilliseconds.
    auto *sheet = new KZLogOffView(QRect(0, H, W, H));
    sheet->setSuperNavigation(superNavigation);
    // Without a current window the sheet is not handed to any overlay, and show() displays it as a
    // widget without a parent.
    if (window)
        window->presentOverlay(sheet);
    // Restated after presentOverlay so the slide always starts from (0, H) at full size.
    sheet->setGeometry(0, H, W, H);
    sheet->show();
    sheet->raise();
    auto *slide = new QPropertyAnimation(sheet, "pos", sheet);
    slide->setDuration(kSlideMilliseconds);
    slide->setEasingCurve(QEasingCurve::InQuad);
    slide->setEndValue(QPoint(0, 0));
    // DeleteWhenStopped frees the animation at its end; it is also parented to the sheet, so it
    // goes with the sheet if the sheet goes first.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    return sheet;
}

void KZLogOffView::initUI()
{
    m_bgView = new QWidget(this);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    // The panel is 182 high and sits flush with the bottom, its top at H - 182.
    m_bgView->setGeometry(0, H - 182, W, 182);
    // At this point only m_bgView exists; the null checks in setUIColorForTheme skip the label and
    // buttons, and the second call at the end of initUI colours them.
    setUIColorForTheme(currentThemeKey());

    m_describeLab = new QLabel(kDescribe, m_bgView);
    m_describeLab->setGeometry(16, 10, W - 32, 40);
    m_describeLab->setFont(helvetica(12));
    m_describeLab->setWordWrap(true);
    m_describeLab->setAlignment(Qt::AlignCenter);

    // Both buttons share width, height 43, font and the themed background pair; only the title and
    // the top (58 and 118) differ, which leaves 17 points between them.
    const auto makeButton = [this](const QString &title, int top) {
        auto *button = new KZImageButton(m_bgView);
        button->setGeometry(16, top, W - 32, 43);
        button->setText(title);
        button->setFont(helvetica(14));
        button->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                   themed(QStringLiteral("setting_large_focus")));
        return button;
    };
    m_logoffBtn = makeButton(kLogoff, 58);
    m_logoffBtn->setObjectName(QStringLiteral("logoffBtn"));
    connect(m_logoffBtn, &QAbstractButton::clicked, this, &KZLogOffView::logoffBtnClip);
    m_cancelBtn = makeButton(kLogOffCancel, 118);
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &KZLogOffView::cancelBtnClip);

    setUIColorForTheme(currentThemeKey());
}

void KZLogOffView::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    // The dimming is the same in every theme: grey with alpha round(0.8 * 255) = 204, which
    // paintEvent spreads over the whole sheet.
    m_dimming = QColor(139, 148, 148, qRound(0.8 * 255));
    if (m_bgView)
        setBackgroundColour(m_bgView, QColor(232, 246, 247));
    if (m_describeLab)
        setTextColour(m_describeLab, QColor(85, 166, 169));
    // Only the button titles depend on the theme: the Net-Green key gives a pale tint, and any
    // other key gives plain white.
    const QColor title = green ? QColor(232, 246, 247) : QColor(Qt::white);
    for (KZImageButton *button : {m_logoffBtn, m_cancelBtn}) {
        if (button)
            button->setTitleColour(title);
    }
    update();
}

void KZLogOffView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the full rect, the area behind the panel included, so everything under the sheet looks
    // dimmed.
    painter.fillRect(rect(), m_dimming);
}

void KZLogOffView::logoffBtnClip()
{
    logoffRequest();
}

void KZLogOffView::cancelBtnClip()
{
    auto *slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(kSlideMilliseconds);
    slide->setEasingCurve(QEasingCurve::InQuad);
    // Slides back to y = H at the current x, the reverse of showFrom; removal waits for the
    // finished signal.
    slide->setEndValue(QPoint(x(), H));
    connect(slide, &QAbstractAnimation::finished, this, &KZLogOffView::removeFromSuperview);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void KZLogOffView::removeFromSuperview()
{
    hide();
    // Detaching at once takes the sheet out of its parent before deleteLater runs from the event
    // loop.
    setParent(nullptr);
    deleteLater();
}

void KZLogOffView::logoffRequest()
{
    GlobalData &state = GlobalData::shareInstance();
    // Someone logged out already has nothing to tell the platform.
    const bool wasLoggedIn = state.isLogin;
    // Who leaves is taken now: the observers of the notice below clear the
    // session, the name code with it.
    const QJsonObject parameters{{QStringLiteral("userType"), QStringLiteral("1002")},
                                 {QStringLiteral("nameCode"), state.nameCode}};
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("reloginORsignout"));
    // A local QPointer, so the rest of the method does not read this sheet's members after
    // removeFromSuperview has scheduled its deletion; it turns null if the navigation controller
    // is destroyed meanwhile.
    QPointer<NavigationController> navigation = m_superNavigation;
    removeFromSuperview();
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    if (navigation)
        navigation->popToRootViewController(true);

    // The session's ids and the saved password must not outlive the log-off.
    state.nameCode.clear();
    state.loginSucId.clear();
    state.token.clear();
    AutoLoginStore::removeLastPassword();
    // A session that was not logged in stops here, after the same local clearing, so the log-off
    // never depends on the network.
    if (!wasLoggedIn) {
        KZLOG_INFO("{}", "log-off without a login: nothing sent");
        return;
    }
    // Nothing waits for the reply: success or failure is only logged, because the local session is
    // already gone.
    KZHttpRequest::userQuitLoginWithBlock([](const std::optional<std::monostate> &, const KZCompletionInfo &,
                                             bool ok) { KZLOG_INFO("log-off told to the platform: {}", ok); },
                                          kQuitPath, parameters);
}

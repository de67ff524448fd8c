/*
 * Builds a full-screen pop-up of buttons over a translucent dark fill and forwards each press to a
 * delegate or to global session state. The constructor reads the app's manifest first, because its
 * history and refresh flags decide which function buttons initWithFunctionView lays out. It adds
 * the account row only when GlobalData asks for a login on open. It colours everything last, since
 * setUIColorForTheme only touches widgets that already exist. Every action ends in close, which
 * hides the view and defers its deletion.
 */
#include "KZMoreView.h"

#include "GlobalData.h"
#include "KZFileManager.h"
#include "KitFont.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserInfoModel.h"
#include "WebAppManifest.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace {

const QString kFunctionTitle = QStringLiteral("更多");
const QString kAccountTitle = QStringLiteral("账号切换");

// A custom button of the phone kit: one image when normal, another when held
// down or selected.
class ImageButton : public QAbstractButton {
public:
    ImageButton(const QPixmap &normal, const QPixmap &highlighted, QWidget *parent)
        : QAbstractButton(parent), m_normal(normal), m_highlighted(highlighted)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The highlighted image is used while pressed or checked, falling back to the normal one
        // when it is missing. The button's text is never painted, so it can carry data such as a
        // user id.
        const QPixmap &image = (isDown() || isChecked()) && !m_highlighted.isNull() ? m_highlighted : m_normal;
        if (!image.isNull())
            painter.drawPixmap(rect(), image);
    }

private:
    QPixmap m_normal;
    QPixmap m_highlighted;
};

QFont captionFont()
{
    return KitFont::helvetica(12);
}

QLabel *makeLabel(const QString &text, const QRect &frame, QWidget *parent, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(captionFont());
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// An invalid background leaves the fill untouched. Captions therefore change only their text
// colour and stay see-through over their row.
void setColours(QWidget *widget, const QColor &background, const QColor &text)
{
    QPalette palette = widget->palette();
    if (background.isValid()) {
        widget->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, background);
    }
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

} // namespace

KZMoreView::KZMoreView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("moreView"));
    setGeometry(frame);
    initWithConfig();
    initWithFunctionView();
    if (GlobalData::shareInstance().isNeedLoginWhenOpen)
        initWithAccountView();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZMoreView::initWithConfig()
{
    bool exists = false;
    const std::optional<QString> folder =
        KZFileManager::getAppPathWithAppId(GlobalData::shareInstance().openAppId, &exists);
    // Without the app's folder, both flags keep their false defaults, leaving quit as the only
    // function button.
    if (!folder || !exists)
        return;
    const WebAppManifest manifest =
        WebAppManifest::fromFile(*folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    m_historybutton = manifest.historyButton();
    m_refreshbutton = manifest.refreshButton();
}

void KZMoreView::initWithFunctionView()
{
    const int w = width();
    const int h = height();
    // Rows stack from the bottom: the function caption sits 90 above the bottom edge with its
    // 70-high row below it, and the account row sits 90 higher still.
    m_functionLabel = makeLabel(kFunctionTitle, QRect(0, h - 90, w, 20), this, Qt::AlignLeft);
    m_functionLabel->setObjectName(QStringLiteral("functionLabel"));
    m_functionLabel->setIndent(10);
    m_functionView = new QWidget(this);
    m_functionView->setObjectName(QStringLiteral("functionView"));
    m_functionView->setGeometry(0, h - 70, w, 70);

    ThemeManager &themes = ThemeManager::sharedInstance();
    const auto addButton = [&](const char *name, int x, const QString &caption, int captionX, int captionWidth,
                               void (KZMoreView::*action)()) {
        // Image names follow webview_more_<name>_up for normal and webview_more_<name>_down for
        // held.
        const QString base = QStringLiteral("webview_more_%1_").arg(QLatin1String(name));
        auto *button = new ImageButton(themes.imageWithImageName(base + QStringLiteral("up")),
                                       themes.imageWithImageName(base + QStringLiteral("down")), m_functionView);
        button->setObjectName(QStringLiteral("%1Button").arg(QLatin1String(name)));
        button->setGeometry(x, 10, 30, 30);
        connect(button, &QAbstractButton::clicked, this, action);
        QLabel *label = makeLabel(caption, QRect(captionX, 47, captionWidth, 20), m_functionView, Qt::AlignLeft);
        label->setObjectName(QStringLiteral("%1Label").arg(QLatin1String(name)));
        m_captions.append(label);
    };
    // Buttons sit about 80 apart starting at x 20, and refresh takes the second slot when present.
    // With both flags the order is quit 20, refresh 101, back 181, forward 261. With history
    // alone, back and forward move to 101 and 181.
    addButton("quit", 20, QStringLiteral("退出"), 23, 40, &KZMoreView::quitBtnClip);
    if (m_refreshbutton)
        addButton("refresh", 101, QStringLiteral("刷新"), 103, 40, &KZMoreView::refreshBtnClip);
    if (m_historybutton) {
        if (m_refreshbutton) {
            addButton("back", 181, QStringLiteral("后退"), 183, 50, &KZMoreView::backBtnClip);
            addButton("forward", 261, QStringLiteral("前进"), 263, 40, &KZMoreView::forwardBtnClip);
        } else {
            addButton("back", 101, QStringLiteral("后退"), 103, 40, &KZMoreView::backBtnClip);
            addButton("forward", 181, QStringLiteral("前进"), 183, 50, &KZMoreView::forwardBtnClip);
        }
    }
}

void KZMoreView::initWithAccountView()
{
    const int w = width();
    const int h = height();
    const GlobalData &state = GlobalData::shareInstance();
    m_accountLabel = makeLabel(kAccountTitle, QRect(0, h - 180, w, 20), this, Qt::AlignLeft);
    m_accountLabel->setObjectName(QStringLiteral("accountLabel"));
    m_accountLabel->setIndent(10);
    // The bound numbers come from the account type in GlobalData. n may be zero, leaving only the
    // add button at x 10.
    m_userArray = UserInfoOperations::queryAllBindAccout(state.bindAccountType);
    const int n = int(m_userArray.size());

    m_accountView = new QWidget(this);
    m_accountView->setObjectName(QStringLiteral("accountView"));
    m_accountView->setGeometry(0, h - 160, w, 70);

    m_accountScroller = new QScrollArea(m_accountView);
    m_accountScroller->setObjectName(QStringLiteral("accountScroller"));
    m_accountScroller->setFrameShape(QFrame::NoFrame);
    m_accountScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_accountScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroller grows with the number count until it would pass the view width, where it is
    // held at that width and the content scrolls with hidden bars. For w 320, two numbers give 248
    // and three give 320.
    const int scrollerWidth = n * 90 + 70 > w ? w : n * 90 + 68;
    m_accountScroller->setGeometry(0, 0, scrollerWidth, 90);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("accountContent"));
    // Wide enough for the add button after the last number (80 × n + 50)
    // with a margin: 90 × n + 20 alone cuts it for one or two numbers.
    content->setFixedSize(qMax(n * 90 + 20, 80 * n + 60), 70);
    m_accountScroller->setWidget(content);
    m_accountScroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    ThemeManager &themes = ThemeManager::sharedInstance();
    for (int i = 0; i < n; ++i) {
        const UserInfoOperations::Record &user = m_userArray.at(i);
        // A null record yields an empty id and name, so its caption is blank and its button
        // carries an empty id.
        const QString userId = user ? user->userId : QString();
        // The cell spans the number's 80-point column with the button in its
        // middle, so the caption centres under the button; it reaches below
        // the caption, which would otherwise lose its descenders.
        auto *cell = new QWidget(content);
        cell->setGeometry(80 * i, 10, 70, 55);
        // The current public user's number shows the pressed header image; both states of each
        // button use the same picture.
        const QPixmap image = themes.imageWithImageName(
            userId == state.publicUserId ? QStringLiteral("icon_header_press") : QStringLiteral("icon_header"));
        auto *button = new ImageButton(image, image, cell);
        button->setObjectName(QStringLiteral("userButton"));
        button->setText(userId);
        // The tag property records the row index, while the click itself passes the captured user
        // id.
        button->setProperty("tag", i);
        button->setGeometry(20, 0, 30, 30);
        connect(button, &QAbstractButton::clicked, this, [this, userId] { userBtnClip(userId); });
        const QString nickName = user ? user->nickName : QString();
        QLabel *caption = makeLabel(StringUtility::isBlankString(nickName) ? userId : nickName, QRect(0, 35, 70, 20),
                                    cell, Qt::AlignHCenter);
        caption->setObjectName(QStringLiteral("userCaption"));
        m_userCaptions.append(caption);
    }
    auto *add = new ImageButton(themes.imageWithImageName(QStringLiteral("icon_add_account_default")),
                                themes.imageWithImageName(QStringLiteral("icon_add_account_focus")), content);
    add->setObjectName(QStringLiteral("addAccountButton"));
    // Placed right after the last 80-point column: for two numbers it spans x 170 to 210.
    add->setGeometry(80 * n + 10, 10, 40, 40);
    connect(add, &QAbstractButton::clicked, this, &KZMoreView::addAccountAction);
}

void KZMoreView::setUIColorForTheme(const QString &themeKey)
{
    const bool netGreen = themeKey == QLatin1String(ThemeManager::kNetGreen);
    // There are two palettes only: one for the net-green theme, and one shared by every other
    // theme.
    const QColor titleBackground = netGreen ? QColor(11, 126, 129) : QColor(220, 220, 210);
    const QColor text = netGreen ? QColor(232, 246, 247) : QColor(51, 51, 51);
    const QColor rowBackground = netGreen ? QColor(5, 63, 64) : QColor(Qt::white);
    for (QLabel *label : {m_functionLabel.data(), m_accountLabel.data()}) {
        if (label)
            setColours(label, titleBackground, text);
    }
    for (QWidget *row : {m_functionView.data(), m_accountView.data()}) {
        if (row)
            setColours(row, rowBackground, text);
    }
    for (const QPointer<QLabel> &caption : std::as_const(m_captions)) {
        if (caption)
            setColours(caption, {}, text);
    }
    for (const QPointer<QLabel> &caption : std::as_const(m_userCaptions)) {
        if (caption)
            setColours(caption, {}, text);
    }
}

void KZMoreView::quitBtnClip()
{
    if (m_delegate)
        m_delegate->quit();
    close();
}

void KZMoreView::refreshBtnClip()
{
    if (m_delegate)
        m_delegate->refresh();
    close();
}

void KZMoreView::backBtnClip()
{
    if (m_delegate)
        m_delegate->goback();
    close();
}

void KZMoreView::forwardBtnClip()
{
    if (m_delegate)
        m_delegate->goforward();
    close();
}

void KZMoreView::userBtnClip(const QString &userId)
{
    GlobalData &state = GlobalData::shareInstance();
    // Sets publicUserId to the record whose id matches. An id that no record has leaves it
    // unchanged, yet the switch notification is still posted.
    for (const UserInfoOperations::Record &user : std::as_const(m_userArray)) {
        if (user && user->userId == userId)
            state.publicUserId = user->userId;
    }
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
    close();
}

void KZMoreView::addAccountAction()
{
    // Without a page to bind on, the pop-up stays.
    if (!m_delegate)
        return;
    m_delegate->enterBindView();
    close();
}

void KZMoreView::close()
{
    // Deletion is deferred with deleteLater because close runs inside a child button's click
    // handler. Deleting the view there would destroy the emitting button mid-signal.
    hide();
    deleteLater();
}

void KZMoreView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from reaching widgets beneath and makes this view the receiver
    // of the matching release.
    event->accept();
}

void KZMoreView::mouseReleaseEvent(QMouseEvent *event)
{
    // Touches outside the buttons reach the pop-up itself.
    if (rect().contains(event->position().toPoint()))
        close();
}

void KZMoreView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha 102 of 255 is a 40 percent black wash over what lies beneath.
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

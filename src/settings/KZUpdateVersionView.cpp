/*
 * Builds the update prompt card inside the given frame and handles its two answers. The
 * constructor lays out the card and measures the reason text to size its scrolling content. It
 * wires both buttons and the "不再提示" text, then shows or hides that box and colours everything for
 * the current theme. Either answer first records the "不再提示" tick under the stored version, then
 * the card hides and deletes itself. The static checks read the same UserDefaults keys at
 * start-up.
 */
#include "KZUpdateVersionView.h"

#include "KZURLOpener.h"
#include "KZVersionRule.h"
#include "KitFont.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>

namespace {

const QString kPromptTitle = QStringLiteral("温馨提示：");
const QString kDoNotShowAgain = QStringLiteral("不再提示");
const QString kGoToStore = QStringLiteral("前往苹果商店");
const QString kLater = QStringLiteral("以后再说");
const QString kCannotOpenPage = QStringLiteral("无法打开下载页面");

using KitFont::helvetica;

// CSS colour text for the style sheets; the alpha is dropped.
QString cssRgb(const QColor &c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

struct PromptColours {
    QColor button, buttonPressed, text, notNotice, line;
};

// The two green themes each have their own set, and any other theme gets the blue set.
PromptColours coloursFor(const QString &theme)
{
    if (theme == QLatin1String(ThemeManager::kNetGreen))
        return {QColor(232, 246, 247), QColor(11, 126, 129), QColor(232, 246, 247), QColor(232, 246, 247), Qt::white};
    if (theme == QLatin1String(ThemeManager::kWhiteGreen))
        return {QColor(36, 126, 129), Qt::white, QColor(51, 51, 51), QColor(36, 126, 129), QColor(Qt::lightGray)};
    return {QColor(76, 143, 224), Qt::white, QColor(51, 51, 51), QColor(76, 143, 224), QColor(Qt::lightGray)};
}

// A button on the theme's two stretched backgrounds, its title in the
// colour of its state.
class ImageButton : public QPushButton {
public:
    ImageButton(const QString &title, QWidget *parent) : QPushButton(title, parent) {}
    void setColours(const QColor &normal, const QColor &pressed)
    {
        m_normal = normal;
        m_pressed = pressed;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        ThemeManager &themes = ThemeManager::sharedInstance();
        const bool down = isDown() || isChecked();
        const QPixmap image =
            themes.imageWithImageName(down ? QStringLiteral("login_btn_on") : QStringLiteral("login_btn_off"));
        QPainter painter(this);
        // Without the theme image, a pressed button fills with its normal colour and a released
        // one with white, and the title colour swaps with the fill.
        if (image.isNull())
            painter.fillRect(rect(), down ? m_normal : QColor(Qt::white));
        else
            painter.drawPixmap(rect(), image);
        painter.setFont(font());
        painter.setPen(down ? m_pressed : m_normal);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_normal, m_pressed;
};

} // namespace

KZUpdateVersionView::KZUpdateVersionView(const QRect &frame, const QString &versionNumber, const QString &updateUrl,
                                         const QString &updateReason, bool isNeedDisplay, QWidget *parent)
    : QWidget(parent), m_versionNumber(versionNumber), m_updateUrl(updateUrl), m_updateReason(updateReason),
      m_isNeedDisplay(isNeedDisplay)
{
    setObjectName(QStringLiteral("updateVersionView"));
    setGeometry(frame);
    const int w = frame.width();
    ThemeManager &themes = ThemeManager::sharedInstance();

    m_bgImgView = new QLabel(this);
    m_bgImgView->setObjectName(QStringLiteral("updateVersionCard"));
    // The card is inset 30 on each side, and every child below is placed in the card's own
    // coordinates.
    m_bgImgView->setGeometry(30, 180, w - 60, 200);
    m_bgImgView->setScaledContents(true);
    const QPixmap background = themes.imageWithImageName(QStringLiteral("login_view_bg"));
    if (background.isNull())
        m_bgImgView->setStyleSheet(QStringLiteral("#updateVersionCard { background: white; border-radius: 6px; }"));
    else
        m_bgImgView->setPixmap(background);
    const int cardWidth = m_bgImgView->width();

    auto *icon = new QLabel(m_bgImgView);
    icon->setGeometry(10, 10, 18, 18);
    icon->setScaledContents(true);
    icon->setPixmap(themes.imageWithImageName(QStringLiteral("login_title_icon")));

    m_titleLab = new QLabel(kPromptTitle, m_bgImgView);
    m_titleLab->setObjectName(QStringLiteral("updateVersionTitle"));
    m_titleLab->setGeometry(35, 9, 150, 20);
    m_titleLab->setFont(helvetica(16));

    m_lineLab = new QWidget(m_bgImgView);
    m_lineLab->setGeometry(10, 35, w - 80, 1);
    m_lineLab->setAutoFillBackground(true);

    m_detailInfoScrollView = new QScrollArea(m_bgImgView);
    m_detailInfoScrollView->setObjectName(QStringLiteral("updateReasonArea"));
    m_detailInfoScrollView->setGeometry(30, 45, cardWidth - 60, kReasonAreaHeight);
    // Measured at the width the label has.
    const int reasonWidth = m_detailInfoScrollView->width();
    const int reasonHeight = getUpdateReasonHeight(updateReason, reasonWidth);
    m_detailInfoScrollView->setFrameShape(QFrame::NoFrame);
    m_detailInfoScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailInfoScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailInfoScrollView->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *content = new QWidget;
    // The content is at least as tall as the area, so a short reason still fills it and a long one
    // runs past it.
    content->resize(reasonWidth, qMax(kReasonAreaHeight, reasonHeight));
    m_detailInfoLab = new QLabel(updateReason, content);
    m_detailInfoLab->setObjectName(QStringLiteral("updateReason"));
    m_detailInfoLab->setGeometry(0, 0, reasonWidth, reasonHeight);
    m_detailInfoLab->setWordWrap(true);
    m_detailInfoLab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_detailInfoLab->setFont(helvetica(12));
    m_detailInfoScrollView->setWidget(content);

    m_notNoticeView = new QWidget(m_bgImgView);
    m_notNoticeView->setObjectName(QStringLiteral("notNoticeView"));
    // w - 170 is the card width less 110, so the 90-wide box ends 20 short of the card's right
    // edge, in line with the update button below it.
    m_notNoticeView->setGeometry(w - 170, 130, 90, 20);
    m_notNoticeBtn = new QPushButton(m_notNoticeView);
    m_notNoticeBtn->setObjectName(QStringLiteral("notNoticeBtn"));
    m_notNoticeBtn->setGeometry(0, 5, 15, 15);
    // Checkable, so a click on the box flips its own state, which isNotNoticeTicked() reads.
    m_notNoticeBtn->setCheckable(true);
    m_notNoticeBtn->setFlat(true);
    {
        QIcon box;
        box.addPixmap(themes.imageWithImageName(QStringLiteral("checkbox_default")), QIcon::Normal, QIcon::Off);
        box.addPixmap(themes.imageWithImageName(QStringLiteral("checkbox_selected")), QIcon::Normal, QIcon::On);
        m_notNoticeBtn->setIcon(box);
        m_notNoticeBtn->setIconSize(QSize(15, 15));
        m_notNoticeBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    }
    m_notNoticeTextBtn = new QPushButton(kDoNotShowAgain, m_notNoticeView);
    m_notNoticeTextBtn->setObjectName(QStringLiteral("notNoticeTextBtn"));
    m_notNoticeTextBtn->setGeometry(12, 3, 75, 20);
    m_notNoticeTextBtn->setFont(helvetica(14));
    m_notNoticeTextBtn->setFlat(true);
    // The box toggles itself; its text toggles it too.
    connect(m_notNoticeTextBtn, &QPushButton::clicked, this, &KZUpdateVersionView::didClickNotNOticeBtn);

    m_nowLoadBtn = new ImageButton(kGoToStore, m_bgImgView);
    m_nowLoadBtn->setObjectName(QStringLiteral("nowLoadBtn"));
    m_nowLoadBtn->setGeometry(cardWidth - 120, 155, 100, 30);
    m_nowLoadBtn->setFont(helvetica(16));
    m_sayLaterBtn = new ImageButton(kLater, m_bgImgView);
    m_sayLaterBtn->setObjectName(QStringLiteral("sayLaterBtn"));
    m_sayLaterBtn->setGeometry(20, 155, 100, 30);
    m_sayLaterBtn->setFont(helvetica(16));
    connect(m_nowLoadBtn, &QPushButton::clicked, this, &KZUpdateVersionView::goUpdateApp);
    connect(m_sayLaterBtn, &QPushButton::clicked, this, &KZUpdateVersionView::updateAppLate);

    notNoticeViewIsHidden();
    setUIColorForTheme(themes.theme());
}

bool KZUpdateVersionView::shouldPromptAtStart(bool required, const QString &answerVersion,
                                              const QString &runningVersion)
{
    // Both conditions must hold: an update that is not required, or an answer that is not newer
    // (one that cannot be parsed included), never prompts.
    if (!required || !KZVersionRule::isNewer(answerVersion, runningVersion))
        return false;
    // The flag key is the constant followed by the version, for example
    // "updateVersionViewNotDisplay2.0.41". updateVersionViewIsDiaplay() writes this same key when
    // the stored version matches.
    return !UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kNotDisplayKey) + answerVersion);
}

bool KZUpdateVersionView::storedVersionIsNewer(const QString &runningVersion)
{
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(QLatin1String(kUpdateVersionKey));
    // A stored text that parse() cannot read gives false.
    return KZVersionRule::isNewer(stored, runningVersion);
}

int KZUpdateVersionView::getUpdateReasonHeight(const QString &reason, int width)
{
    const QFontMetrics metrics(helvetica(12));
    // The 100000-high bound leaves the height free, so only the width makes the text wrap.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::AlignLeft | Qt::TextWordWrap, reason);
    // With width 200, bounds of 150x15 give 15 + 0 + 5 = 20, while bounds of 200x45 give 45 + 45 +
    // 5 = 95. The integer division reaches 1 only once the text spans the full width.
    return reasonHeightFor(bounds.width(), bounds.height(), width);
}

bool KZUpdateVersionView::isNotNoticeTicked() const
{
    return m_notNoticeBtn->isChecked();
}

void KZUpdateVersionView::didClickNotNOticeBtn()
{
    // Called from the text button, which does not toggle the box by itself.
    m_notNoticeBtn->setChecked(!m_notNoticeBtn->isChecked());
}

void KZUpdateVersionView::goUpdateApp()
{
    updateVersionViewIsDiaplay();
    // kCannotOpenPage is the text handed to the opener for a page that cannot be opened; the
    // prompt is removed either way.
    KZURLOpener::openURLOrTell(QUrl(m_updateUrl), kCannotOpenPage);
    removeFromSuperview();
}

void KZUpdateVersionView::updateAppLate()
{
    updateVersionViewIsDiaplay();
    removeFromSuperview();
}

void KZUpdateVersionView::updateVersionViewIsDiaplay()
{
    // A box that is not shown cannot have been ticked.
    if (!m_isNeedDisplay || !isNotNoticeTicked())
        return;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The key takes the version stored under "updateVersion", not m_versionNumber, so the tick
    // matches the start-up check only for the version stored there.
    defaults.setBool(true, QLatin1String(kNotDisplayKey) + defaults.stringForKey(QLatin1String(kUpdateVersionKey)));
    defaults.synchronize();
}

void KZUpdateVersionView::notNoticeViewIsHidden()
{
    m_notNoticeView->setVisible(m_isNeedDisplay);
}

void KZUpdateVersionView::setUIColorForTheme(const QString &theme)
{
    const PromptColours colours = coloursFor(theme);
    const QString text = QStringLiteral("color: %1; background: transparent;").arg(cssRgb(colours.text));
    m_titleLab->setStyleSheet(text);
    m_detailInfoLab->setStyleSheet(text);
    // The text button keeps its flat look through the style sheet, and only its colour follows the
    // theme.
    m_notNoticeTextBtn->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
            .arg(cssRgb(colours.notNotice)));
    // The rule shows this colour because it fills its background from the palette, as set when it
    // was made.
    QPalette line = m_lineLab->palette();
    line.setColor(QPalette::Window, colours.line);
    m_lineLab->setPalette(line);
    // Both buttons were made as ImageButton in the constructor, and the cast relies on that.
    static_cast<ImageButton *>(m_nowLoadBtn)->setColours(colours.button, colours.buttonPressed);
    static_cast<ImageButton *>(m_sayLaterBtn)->setColours(colours.button, colours.buttonPressed);
}

void KZUpdateVersionView::removeFromSuperview()
{
    hide();
    // Deletion waits for the event loop, so the click handler that called this returns before the
    // widget goes.
    deleteLater();
}

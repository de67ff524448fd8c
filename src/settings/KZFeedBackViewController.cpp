/*
 * Runs the feedback page, which has two prompt-filled text fields for an address and a message, a
 * send button, and a press-and-hold voice recorder. The recorder keeps one file at
 * voiceFilePath(), which the user can play back, delete or send. Holding the record button drives
 * btnDown, detectionVoice and then btnUp or btnDragUp. The shared recorder's finished signal lands
 * in recordingFinished, where the m_pressing and m_discarding flags decide whether keepRecording
 * shows the playback row or the file is removed. Sending validates with checkForm, uploads any
 * shown voice file first and keeps its id in m_fileId, then posts the text and pops the page on
 * success. The m_is*FirstEdit flags and each field's "prompt" property together track whether a
 * field holds its prompt rather than user text.
 */
#include "KZFeedBackViewController.h"

#include "AlertView.h"
#include "AppPaths.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZHttpRequest.h"
#include "KZSettingPages.h"
#include "KZVoiceRecorder.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "RecordHUD.h"
#include "ReservedNames.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include <unicode/uregex.h>

#include <cmath>

namespace {

const QString kTitle = QStringLiteral("意见反馈");
const QString kSend = QStringLiteral("发送");
// Shown in the record panel in place of the record hint when the recorder reports no microphone;
// the record button is disabled then as well.
const QString kNoMicrophone = QStringLiteral("未检测到麦克风，暂不能录入语音留言");

// The record button: touch down, touch up inside and the finger sliding off
// (once per press); a release outside sends nothing.
class RecordButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Each callback is optional and checked before it is called; initUI wires them to btnDown,
    // btnUp and btnDragUp.
    std::function<void()> down, upInside, dragExit;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        QPushButton::mousePressEvent(event);
        // Arms the slide-off check, so each press can report at most one dragExit.
        m_inside = true;
        if (down)
            down();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        QPushButton::mouseMoveEvent(event);
        // Once m_inside is cleared, moving back over the button does not re-arm it, so a press
        // that slid off ends without upInside even if released over the button.
        if (m_inside && !rect().contains(event->position().toPoint())) {
            m_inside = false;
            if (dragExit)
                dragExit();
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Read before m_inside is reset and before the base handler runs, so the release position
        // together with the slide-off state decides.
        const bool inside = m_inside && rect().contains(event->position().toPoint());
        m_inside = false;
        QPushButton::mouseReleaseEvent(event);
        if (inside && upInside)
            upInside();
    }

private:
    // True from a press until the pointer leaves the button's rect or the button is released.
    bool m_inside = false;
};

// A borderless, transparent button showing only the named image as its icon; the playback and
// delete buttons use it.
QPushButton *imageButton(const QString &image, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    const QPixmap picture = KitImage::imageNamed(image);
    button->setIcon(KitImage::icon(picture));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return button;
}

// An invisible button placed over or beside an image button and wired to the same slot, which
// widens the area that reacts to a click.
QPushButton *hitArea(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return button;
}

void alert(const QString &text)
{
    auto *view = new AlertView(text, QString(), QStringLiteral("知道了"));
    view->show();
}

// Turns a colour into a style-sheet value and drops the alpha, so (0, 116, 225, 128) becomes
// "rgb(0, 116, 225)".
QString rgb(const QColor &c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The address pattern, searched (not matched whole) in the e-mail text.
const char16_t kEmailPattern[] =
    u"^[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@"
    u"(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?";

} // namespace

KZFeedBackViewController::KZFeedBackViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("feedBackPage"));
}

KZFeedBackViewController::~KZFeedBackViewController()
{
    // The recorder outlives the page: nothing of this page may stay running.
    if (m_recorder) {
        // Disconnecting first keeps the stops below, and any later finished signal, from calling
        // recordingFinished on a page that is being destroyed.
        m_recorder->disconnect(this);
        if (m_recorder->isRecording())
            m_recorder->stop();
        if (m_recorder->isPlaying())
            m_recorder->stopPlaying();
    }
}

QString KZFeedBackViewController::voiceFilePath()
{
    // Every feedback page shares one fixed path for recording, playback, upload and deletion,
    // which is why initAudio removes any file already there.
    return AppPaths::documents() + QLatin1Char('/') + QLatin1String(ReservedNames::kVoiceNote);
}

bool KZFeedBackViewController::isEmailAddress(const QString &email)
{
    UErrorCode status = U_ZERO_ERROR;
    // A length of -1 makes ICU read the pattern up to its terminating zero. The pattern is
    // compiled on each call and closed before returning, and a compile failure is logged and
    // counts as no address.
    URegularExpression *regex = uregex_open(reinterpret_cast<const UChar *>(kEmailPattern), -1, 0, nullptr, &status);
    if (U_FAILURE(status)) {
        KZLOG_ERROR("the address pattern does not compile: {}", u_errorName(status));
        return false;
    }
    uregex_setText(regex, reinterpret_cast<const UChar *>(email.utf16()), int32_t(email.size()), &status);
    const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status) && U_SUCCESS(status);
    uregex_close(regex);
    return found;
}

// The checks run in this order and the first failure wins: address missing; message missing unless
// a voice message is attached; message over 200 UTF-16 units; address over 50; address pattern.
// For example, a blank message with hasVoice true and a 60-unit address returns the 50-limit
// alert.
QString KZFeedBackViewController::checkForm(bool emailIsPrompt, const QString &email, bool contentIsPrompt,
                                            const QString &content, bool hasVoice)
{
    if (emailIsPrompt || StringUtility::isBlankString(email))
        return QStringLiteral("邮箱不能为空");
    if (!hasVoice && (contentIsPrompt || StringUtility::isBlankString(content)))
        return QStringLiteral("意见不能为空");
    if (content.size() > 200)
        return QStringLiteral("你输入的内容字数应该在200个以内");
    if (email.size() > 50)
        return QStringLiteral("你输入的内容字数应该在50个以内");
    if (!isEmailAddress(email))
        return QStringLiteral("邮箱格式不正确.");
    return {};
}

QString KZFeedBackViewController::sizeText(qint64 bytes)
{
    // Integer division rounds down and a zero result is raised to 1: 500 bytes gives "1KB", 2047
    // gives "1KB" and 3000 gives "2KB".
    const qint64 kb = bytes / 1024;
    return QStringLiteral("%1KB").arg(kb == 0 ? 1 : kb);
}

void KZFeedBackViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // initAudio runs first because initUI reads m_hasMicrophone for the hint text and the record
    // button's enabled state.
    initAudio();
    initUI();
}

void KZFeedBackViewController::viewWillDisappear(bool animated)
{
    KZBaseViewController::viewWillDisappear(animated);
    // This only drops focus; unlike getNormalUI, it does not restore prompts to blank fields.
    m_emailTextView->clearFocus();
    m_contentTextView->clearFocus();
}

void KZFeedBackViewController::initAudio()
{
    m_recorder = KZVoiceRecorder::shared();
    m_hasMicrophone = m_recorder->hasMicrophone();
    connect(m_recorder.get(), &KZVoiceRecorder::finished, this, &KZFeedBackViewController::recordingFinished);
    // A voice message left by an earlier page is not this user's to send.
    if (QFile::exists(voiceFilePath()) && !QFile::remove(voiceFilePath()))
        KZLOG_ERROR("{}", "an earlier voice message cannot be removed");
    // A single-shot cap: after kCapMilliseconds (600 s) of holding, stopRecord ends the recording.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kCapMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &KZFeedBackViewController::stopRecord);
    // Repeats every 350 ms while the button is held, feeding the level meter and enforcing the
    // 60.5 s auto-stop in detectionVoice.
    m_playTimer = new QTimer(this);
    m_playTimer->setInterval(kLevelMilliseconds);
    connect(m_playTimer, &QTimer::timeout, this, &KZFeedBackViewController::detectionVoice);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressMilliseconds);
    connect(m_progressTimer, &QTimer::timeout, this, &KZFeedBackViewController::playProgress);
    // Started here and left running for the page's life, so the bar is refreshed every 100 ms
    // whether or not anything plays.
    m_progressTimer->start();
    // An empty id means the text is posted without a voice id unless uploadAV stores one.
    m_fileId = QString();
}

void KZFeedBackViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(kTitle);
    KZSettingPages::addBackButton(this);
    auto *send = new BarButtonItem(kSend, navigationItem());
    send->setObjectName(QStringLiteral("sendBarButton"));
    connect(send, &BarButtonItem::triggered, this, &KZFeedBackViewController::finishAction);
    navigationItem()->setRightBarButtonItem(send);

    const int w = MainWindow::kWidth;
    // The record panel's width is the window width less 16 on each side, and the panel's
    // right-hand parts are placed from its right edge.
    const int rw = w - 32;
    m_views = new QWidget(this);
    m_views->setObjectName(QStringLiteral("feedBackViews"));
    m_views->setGeometry(0, 0, w, MainWindow::kHeight);

    // Builds a field that starts with its prompt as plain text and the "prompt" property true. Tag
    // 1 marks the message field and tag 2 the address field, and the event filter routes focus and
    // return presses to this page.
    auto makeField = [this](const QString &prompt, int tag, const QRect &frame) {
        auto *field = new QTextEdit(m_views);
        field->setObjectName(tag == 1 ? QStringLiteral("contentTextView") : QStringLiteral("emailTextView"));
        field->setProperty("tag", tag);
        field->setGeometry(frame);
        field->setFont(KZSettingPages::helvetica(14));
        field->setAcceptRichText(false);
        field->setPlainText(prompt);
        field->setProperty("prompt", true);
        field->installEventFilter(this);
        return field;
    };
    m_emailTextView = makeField(QString::fromUtf8(kEmailPrompt), 2, QRect(16, 13, w - 32, 35));
    m_emailTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentTextView = makeField(QString::fromUtf8(kContentPrompt), 1, QRect(16, 60, w - 32, 142));

    m_senderBtn = new QPushButton(kSend, this);
    m_senderBtn->setObjectName(QStringLiteral("senderBtn"));
    m_senderBtn->setGeometry(16, 222, w - 32, 35);
    m_senderBtn->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; border-radius: 5px; background: rgb(0, 116, 225); }"
                       "QPushButton:pressed { background: rgb(0, 96, 190); }"));
    // The in-page button and the navigation bar's send item both call finishAction, where
    // m_sending blocks a second submission while one is running.
    connect(m_senderBtn, &QPushButton::clicked, this, &KZFeedBackViewController::finishAction);

    m_recordView = new QWidget(m_views);
    m_recordView->setObjectName(QStringLiteral("recordView"));
    m_recordView->setGeometry(16, 282, rw, 85);
    m_recordView->setAttribute(Qt::WA_StyledBackground);

    m_recordImageView = new QLabel(m_recordView);
    m_recordImageView->setGeometry(10, 15, 20, 30);
    m_recordImageView->setScaledContents(true);
    m_recordImageView->setPixmap(KitImage::imageNamed(QStringLiteral("microphon")));

    m_recordInfoLab =
        new QLabel(m_hasMicrophone ? QStringLiteral("点击右侧按钮录入语音留言") : kNoMicrophone, m_recordView);
    m_recordInfoLab->setObjectName(QStringLiteral("recordInfoLab"));
    m_recordInfoLab->setFont(KZSettingPages::helvetica(12));
    m_recordInfoLab->setWordWrap(true);
    // As many lines as the hint needs, centred on the prompt row: the hint
    // without a microphone takes three, where the player row never shows.
    // (The label's own estimate runs a little short of the Chinese face's lines.)
    const int hintHeight = qMax(30, m_recordInfoLab->heightForWidth(80) + 4);
    m_recordInfoLab->setGeometry(36, qMax(2, 25 - hintHeight / 2), 80, hintHeight);

    auto *record = new RecordButton(QStringLiteral("长按留言"), m_recordView);
    record->setObjectName(QStringLiteral("recordBtn"));
    // Spans from x 120 to three points short of the panel's right edge.
    record->setGeometry(120, 7, rw - 123, 35);
    record->setFont(KZSettingPages::helvetica(18));
    record->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; border-radius: 5px; background: rgb(250, 211, 27); }"
                       "QPushButton:pressed { background: rgb(225, 188, 20); }"
                       "QPushButton:disabled { background: rgb(220, 220, 220); }"));
    // Connected through lambdas because RecordButton exposes plain std::function members, not
    // signals.
    record->down = [this] { btnDown(); };
    record->upInside = [this] { btnUp(); };
    record->dragExit = [this] { btnDragUp(); };
    record->setEnabled(m_hasMicrophone);
    m_recordBtn = record;

    // The hit area is created before the image button, so the image button stacks above it where
    // they overlap.
    m_playBigBtn = hitArea(m_recordView);
    m_playBigBtn->setGeometry(10, 55, 25, 25);
    connect(m_playBigBtn, &QPushButton::clicked, this, &KZFeedBackViewController::palyRecordAction);
    m_playRecordBtn = imageButton(QStringLiteral("new_record"), m_recordView);
    m_playRecordBtn->setObjectName(QStringLiteral("playRecordBtn"));
    m_playRecordBtn->setGeometry(8, 50, 25, 25);
    m_playRecordBtn->setIconSize(QSize(25, 25));
    connect(m_playRecordBtn, &QPushButton::clicked, this, &KZFeedBackViewController::palyRecordAction);

    m_recordDetailLab = new QLabel(m_recordView);
    m_recordDetailLab->setGeometry(36, 55, 220, 18);
    m_recordDetailLab->setScaledContents(true);
    m_recordDetailLab->setPixmap(
        ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("setting_record_detail")));

    m_progressV = new QProgressBar(m_recordView);
    m_progressV->setObjectName(QStringLiteral("progressV"));
    // The bar is drawn 10 points high over the top of its 15-point frame, so
    // that the time and size below it can be read.
    m_progressV->setGeometry(36, 56, rw - 73, 10);
    // A range of 0..1000 lets playProgress map a 0..1 fraction onto the bar in thousandths.
    m_progressV->setRange(0, 1000);
    m_progressV->setValue(0);
    m_progressV->setTextVisible(false);
    m_progressV->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 5px; background: rgb(204, 204, 204); }"
                       "QProgressBar::chunk { border-radius: 5px; background: rgb(97, 178, 255); }"));

    m_recordTimeLab = new QLabel(m_recordView);
    m_recordTimeLab->setObjectName(QStringLiteral("recordTimeLab"));
    m_recordTimeLab->setGeometry(45, 65, 30, 18);
    m_recordTimeLab->setFont(KZSettingPages::helvetica(14));
    m_recordTimeLab->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_deteleRecordBtn = imageButton(QStringLiteral("new_delete"), m_recordView);
    m_deteleRecordBtn->setObjectName(QStringLiteral("deteleRecordBtn"));
    m_deteleRecordBtn->setGeometry(rw - 36, 50, 25, 25);
    m_deteleRecordBtn->setIconSize(QSize(25, 25));
    connect(m_deteleRecordBtn, &QPushButton::clicked, this, &KZFeedBackViewController::deleteRecordAction);
    m_deteleBigBtn = hitArea(m_recordView);
    m_deteleBigBtn->setGeometry(258, 45, 28, 28);
    connect(m_deteleBigBtn, &QPushButton::clicked, this, &KZFeedBackViewController::deleteRecordAction);

    m_recordSizeLab = new QLabel(m_recordView);
    m_recordSizeLab->setObjectName(QStringLiteral("recordSizeLab"));
    m_recordSizeLab->setGeometry(rw - 95, 65, 50, 18);
    m_recordSizeLab->setFont(KZSettingPages::helvetica(14));
    m_recordSizeLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Labels over the bar so that both can be read.
    m_recordTimeLab->raise();
    m_recordSizeLab->raise();
    m_deteleRecordBtn->raise();
    m_deteleBigBtn->raise();
    // The playback row starts hidden, and hasVoice needs the playback button visible, so no voice
    // message counts until keepRecording shows the row.
    showPlaybackRow(false);
    // Runs last because it styles the fields, the panel and the labels created above.
    setUIColor();
}

void KZFeedBackViewController::setUIColor()
{
    // With isNetGreen the page uses the light and ink colours below for background, text and
    // borders; otherwise it uses white and greys.
    const bool green = KZSettingPages::isNetGreen();
    const QColor light(232, 246, 247), ink(85, 166, 169);
    const QColor background = green ? light : QColor(Qt::white);
    const QColor fieldText = green ? ink : QColor(128, 128, 128);
    const QColor border = green ? ink : QColor(225, 225, 225);
    const QColor panelText = green ? ink : QColor(170, 170, 170);
    if (myNavTitle())
        myNavTitle()->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(green ? light : QColor(51, 51, 51))));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    // The prompt in the field text's colour, what the user types in the
    // theme's text colour.
    const QColor typed = ThemeManager::colours(ThemeManager::sharedInstance().theme()).text;
    // The QTextEdit[prompt="true"] selector overrides the plain colour, so a field switches
    // between the prompt colour and the theme's text colour only when markPrompt repolishes it.
    const QString field = QStringLiteral("QTextEdit { color: %1; background: %2; border: 1px solid %3; "
                                         "border-radius: 5px; } QTextEdit[prompt=\"true\"] { color: %4; }")
                              .arg(rgb(typed), rgb(background), rgb(border), rgb(fieldText));
    m_emailTextView->setStyleSheet(field);
    m_contentTextView->setStyleSheet(field);
    m_recordView->setStyleSheet(QStringLiteral("#recordView { background: %1; border: 1px solid %2; "
                                               "border-radius: 5px; }")
                                    .arg(rgb(background), rgb(border)));
    const QString label = QStringLiteral("color: %1; background: transparent;").arg(rgb(panelText));
    m_recordInfoLab->setStyleSheet(label);
    m_recordTimeLab->setStyleSheet(label);
    m_recordSizeLab->setStyleSheet(label);
}

// ---- prompt texts ----

void KZFeedBackViewController::showPrompt(QTextEdit *field, bool shown)
{
    // Any field other than the address field is treated as the message field.
    const bool email = field == m_emailTextView;
    (email ? m_isEmailFirstEdit : m_isContentFirstEdit) = shown;
    // The flag is what checkForm and uploadContent read, so it changes together with the text and
    // the styling.
    field->setPlainText(shown ? QString::fromUtf8(email ? kEmailPrompt : kContentPrompt) : QString());
    markPrompt(field, shown);
}

void KZFeedBackViewController::markPrompt(QTextEdit *field, bool shown)
{
    field->setProperty("prompt", shown);
    // The style sheet reads the property when the field is polished.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

void KZFeedBackViewController::beginEditing(QTextEdit *field)
{
    // Focusing one field clears its own prompt and gives the other field its prompt back if it was
    // left blank. For example, tapping the message while the address holds only spaces resets the
    // address to its prompt.
    QTextEdit *other = field == m_emailTextView ? m_contentTextView : m_emailTextView;
    const bool otherIsPrompt = other == m_emailTextView ? m_isEmailFirstEdit : m_isContentFirstEdit;
    const bool fieldIsPrompt = field == m_emailTextView ? m_isEmailFirstEdit : m_isContentFirstEdit;
    if (fieldIsPrompt)
        showPrompt(field, false);
    if (!otherIsPrompt && StringUtility::isBlankString(other->toPlainText()))
        showPrompt(other, true);
}

void KZFeedBackViewController::getNormalUI()
{
    m_emailTextView->clearFocus();
    m_contentTextView->clearFocus();
    // Blank fields that are not showing their prompt get it back; a field already showing its
    // prompt is left as it is.
    for (QTextEdit *field : {m_emailTextView, m_contentTextView}) {
        const bool isPrompt = field == m_emailTextView ? m_isEmailFirstEdit : m_isContentFirstEdit;
        if (!isPrompt && StringUtility::isBlankString(field->toPlainText()))
            showPrompt(field, true);
    }
}

bool KZFeedBackViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only the two feedback fields are handled here; other objects, and events not consumed below,
    // go to the base class filter.
    auto *field = qobject_cast<QTextEdit *>(watched);
    if (field && (field == m_emailTextView || field == m_contentTextView)) {
        if (event->type() == QEvent::FocusIn) {
            beginEditing(field);
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // The return key ends editing instead of breaking the line.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                getNormalUI();
                // Puts the field container back at the page origin; returning true keeps the key
                // from reaching the field.
                m_views->move(0, 0);
                return true;
            }
        }
    }
    return KZBaseViewController::eventFilter(watched, event);
}

// ---- recording ----

bool KZFeedBackViewController::hasVoice() const
{
    // isVisibleTo checks visibility relative to the panel, so the answer does not depend on
    // whether the page itself is on screen; the file must also still exist.
    return m_playRecordBtn && m_playRecordBtn->isVisibleTo(m_recordView) && QFile::exists(voiceFilePath());
}

void KZFeedBackViewController::showPlaybackRow(bool shown)
{
    // Every part of the playback row, including both enlarged hit areas, is shown or hidden
    // together.
    for (QWidget *part :
         std::initializer_list<QWidget *>{m_playRecordBtn, m_playBigBtn, m_recordDetailLab, m_recordTimeLab,
                                          m_recordSizeLab, m_deteleRecordBtn, m_deteleBigBtn, m_progressV})
        part->setVisible(shown);
}

void KZFeedBackViewController::btnDown()
{
    // Without a microphone this returns before m_pressing is set, so the matching btnUp does
    // nothing.
    if (!m_hasMicrophone)
        return;
    m_timer->start();
    m_playTimer->start();
    m_pressing = true;
    m_discarding = false;
    // With these reset, a release that arrives with no finished recording takes keepRecording(0),
    // which removes the file and shows the too-short hint.
    m_lastDuration = 0;
    // Any recording or playback still running is stopped before the new recording starts on the
    // same file.
    if (m_recorder->isRecording())
        m_recorder->stop();
    // The overlay is created once and reused while the QPointer holds it; btnUp's completion and
    // btnDragUp clear the pointer, so a later press makes a new one.
    if (!m_recordHUD)
        m_recordHUD = new RecordHUD;
    m_recordHUD->startRecordingHUDAtView(this);
    if (m_recorder->isPlaying())
        m_recorder->stopPlaying();
    if (!m_recorder->record(voiceFilePath()))
        KZLOG_ERROR("{}", "the voice recording does not start");
}

void KZFeedBackViewController::detectionVoice()
{
    if (!m_recorder->isRecording())
        return;
    // At 60.5 s the recorder stops while m_pressing is still true, so recordingFinished only
    // stores the duration and the release decides.
    if (m_recorder->currentTime() >= kAutoStopMilliseconds) {
        // The overlay stays until the button is let go.
        m_playTimer->stop();
        m_recorder->stop();
        return;
    }
    // Maps peakPower onto a linear meter level: 0 gives 1.0, -40 gives 10^-0.5 ≈ 0.32 and -80
    // gives 0.1.
    const double level = std::pow(10.0, 0.0125 * m_recorder->peakPower());
    if (m_recordHUD)
        m_recordHUD->setPeakPower(level);
}

void KZFeedBackViewController::btnUp()
{
    // A release after a slide-off, or without a microphone, finds m_pressing false and is ignored.
    if (!m_pressing)
        return;
    m_timer->stop();
    m_playTimer->stop();
    m_pressing = false;
    if (m_recordHUD) {
        // The completion may run after the page is gone, so it checks the guarded pointer before
        // clearing m_recordHUD.
        QPointer<KZFeedBackViewController> self(this);
        m_recordHUD->stopRecordCompled([self] {
            if (self)
                self->m_recordHUD = nullptr;
        });
    }
    // If detectionVoice or stopRecord already stopped the recorder, the duration it reported was
    // saved in m_lastDuration and is used instead.
    if (m_recorder->isRecording())
        m_recorder->stop(); // recordingFinished() follows
    else
        keepRecording(m_lastDuration);
}

void KZFeedBackViewController::btnDragUp()
{
    if (m_pressing) {
        m_pressing = false;
        // Set before deleteRecordAction stops the recorder, so the finished recording is removed
        // rather than kept.
        m_discarding = true;
        m_timer->stop();
        m_playTimer->stop();
        if (m_recordHUD)
            m_recordHUD->stopRecordCompled({});
        m_recordHUD = nullptr;
    }
    // This also runs when no press was active, and it removes the shared file, so sliding off also
    // deletes a message kept from an earlier press.
    deleteRecordAction();
}

void KZFeedBackViewController::recordingFinished(qint64 durationMs)
{
    // Saved in every case, so that btnUp can pass it to keepRecording after an auto-stop.
    m_lastDuration = durationMs;
    if (m_discarding) {
        // One finished recording uses up the discard flag.
        m_discarding = false;
        QFile::remove(voiceFilePath());
        return;
    }
    // Still held (the recording stopped at its longest): the release decides.
    if (m_pressing)
        return;
    keepRecording(durationMs);
}

void KZFeedBackViewController::keepRecording(qint64 durationMs)
{
    // A recording under 1000 ms, or whose file is missing, is deleted and reported as too short;
    // for example, 800 ms takes the removal path.
    if (durationMs >= kShortestMilliseconds && QFile::exists(voiceFilePath())) {
        getNormalUI();
        // Both paths here, and deleteRecordAction, reset the panel to the frame initUI gave it.
        m_recordView->setGeometry(16, 282, MainWindow::kWidth - 32, 85);
        showPlaybackRow(true);
        // Whole seconds, rounded down: 4700 ms shows 4".
        m_recordTimeLab->setText(QStringLiteral("%1\"").arg(durationMs / 1000));
        // The size is read from the file on disk once the recorder has reported it finished.
        m_recordSizeLab->setText(sizeText(QFileInfo(voiceFilePath()).size()));
        return;
    }
    QFile::remove(voiceFilePath());
    m_recordView->setGeometry(16, 282, MainWindow::kWidth - 32, 85);
    showPlaybackRow(false);
    showMBHudAWhile(QStringLiteral("语音过短"));
}

void KZFeedBackViewController::stopRecord()
{
    // With the cap at 600 s and the auto-stop at 60.5 s, the recorder is normally stopped already
    // by the time this runs; the call then only clears focus and restores prompts.
    m_timer->stop();
    // The cap ends the recording; the release then fills the row.
    if (m_recorder->isRecording())
        m_recorder->stop();
    getNormalUI();
}

void KZFeedBackViewController::palyRecordAction()
{
    // The same buttons toggle playback: a click while playing stops it instead of restarting.
    if (m_recorder->isPlaying()) {
        m_recorder->stopPlaying();
        return;
    }
    m_recorder->play(voiceFilePath());
    // Called directly so the bar shows the new position without waiting up to 100 ms for
    // m_progressTimer.
    playProgress();
}

void KZFeedBackViewController::playProgress()
{
    const qint64 duration = m_recorder->playDuration();
    // For example, position 2500 of 10000 gives 0.25 and a bar value of 250. A non-positive
    // duration gives 0, and clamping holds an overshooting position at 1000.
    const double progress = duration > 0 ? double(m_recorder->playPosition()) / double(duration) : 0.0;
    m_progressV->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * m_progressV->maximum())));
}

void KZFeedBackViewController::deleteRecordAction()
{
    if (m_recorder->isRecording()) {
        // Set before stopping so that recordingFinished removes the file instead of showing it.
        m_discarding = true;
        m_recorder->stop();
    }
    if (m_recorder->isPlaying())
        m_recorder->stopPlaying();
    if (QFile::exists(voiceFilePath()))
        QFile::remove(voiceFilePath());
    m_recordView->setGeometry(16, 282, MainWindow::kWidth - 32, 85);
    // Hiding the row makes hasVoice false even if the removal above failed.
    showPlaybackRow(false);
}

// ---- sending ----

void KZFeedBackViewController::finishAction()
{
    // Taps are ignored while an upload is in flight.
    if (m_sending)
        return;
    const QString email = m_emailTextView->toPlainText();
    const QString content = m_contentTextView->toPlainText();
    // The prompt flags tell checkForm that prompt text is not user input; hasVoice lets a voice
    // message stand in for the text.
    const QString failure = checkForm(m_isEmailFirstEdit, email, m_isContentFirstEdit, content, hasVoice());
    m_emailTextView->clearFocus();
    m_contentTextView->clearFocus();
    if (!failure.isEmpty()) {
        alert(failure);
        return;
    }
    // With a voice message, the network check happens inside uploadAV, which then chains to
    // uploadContent; otherwise the text is posted directly.
    if (hasVoice()) {
        uploadAV();
        return;
    }
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    showMBHudAndWithMsg();
    uploadContent();
}

void KZFeedBackViewController::uploadAV()
{
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    // The whole file is read into memory for the upload. An unreadable file shows the failure
    // toast without marking a send as in progress.
    QFile file(voiceFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        showMBHudAWhile(QStringLiteral("反馈失败"));
        return;
    }
    const QByteArray bytes = file.readAll();
    m_sending = true;
    showMBHudAndWithMsg();
    QPointer<KZFeedBackViewController> self(this);
    KZHttpRequest::uploadAVWithBlock(
        [self](const std::optional<KZHttpError> &error, const std::optional<QString> &fileId, bool ok) {
            if (!self)
                return;
            // A transport error shows the network message and any other failure the generic one;
            // both release m_sending.
            if (error || !ok) {
                self->m_sending = false;
                self->stopMBHudAndWithMsg(error ? QStringLiteral("网络异常") : QStringLiteral("反馈失败"));
                return;
            }
            // A blank or missing id leaves m_fileId unchanged, and the text is still posted while
            // the busy HUD stays up.
            if (fileId && !StringUtility::isBlankString(*fileId))
                self->m_fileId = *fileId;
            self->uploadContent();
        },
        QStringLiteral("category/upload.do"), bytes);
}

void KZFeedBackViewController::uploadContent()
{
    // Reached directly or after the voice upload; if the network dropped in between, the busy HUD
    // is closed and m_sending released before the network message shows.
    if (!HTNetwork::isNetworkAvailable()) {
        m_sending = false;
        stopMBHudAndWithMsg();
        showMBHudForNetWorkUnavailable();
        return;
    }
    m_sending = true;
    // The prompt is not the user's text; the signed-in user is named as is.
    const QString content = m_isContentFirstEdit ? QString() : m_contentTextView->toPlainText();
    const QString user = GlobalData::shareInstance().publicUserId;
    QPointer<KZFeedBackViewController> self(this);
    KZHttpRequest::adviceFeedbackWithBlock(
        [self](const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            self->m_sending = false;
            if (!ok) {
                // A KZCompletionInfo holding a KZHttpError selects the network message; any other
                // failed result gets the generic failure text.
                self->stopMBHudAndWithMsg(std::holds_alternative<KZHttpError>(info) ? QStringLiteral("网络异常")
                                                                                    : QStringLiteral("反馈失败"));
                return;
            }
            self->sendFinished();
        },
        QStringLiteral("category/feedbackinfo.do"), user, content, m_emailTextView->toPlainText(), m_fileId);
}

void KZFeedBackViewController::sendFinished()
{
    // Deleting through deleteRecordAction also hides the playback row; the thanks toast then shows
    // as the page is popped.
    if (QFile::exists(voiceFilePath()))
        deleteRecordAction();
    stopMBHudAndWithMsg(QStringLiteral("感谢您的反馈"));
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

/*
 * Draws the nine-dot gesture pad and follows one stroke, whether it comes from touch or from the
 * mouse. When the stroke ends, the dots taken become a digit text, and the text's SM3 digest is
 * stored, compared or checked, depending on the mode. A stroke runs touchesBegan, touchesMoved and
 * touchesEnded in that order. m_paths holds the dot numbers taken, m_dotViews holds the same dots
 * for drawing the line, and the dot highlights are what touchesEnded counts. Every read, write or
 * removal of a pattern first moves any copy left in the defaults file into the keychain item.
 */
#include "KZLockScreenView.h"

#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZGespwdOperations.h"
#include "KZSoundEffect.h"
#include "KZThreeDESCrypt.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "sm3.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

namespace {

QPixmap dotImage(const QString &name)
{
    return ThemeManager::sharedInstance().imageWithImageName(name);
}

} // namespace

std::optional<QString> KZLockScreenView::storedPattern(const char *key)
{
    // The whole item is read as one map, so the other key kept in it (main or temporary) survives
    // when the item is saved back.
    QVariantMap item = CHKeychain::load(QLatin1String(kPatternItem)).toMap();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const QVariant old = defaults.objectForKey(QLatin1String(key));
    if (old.isValid()) {
        // A digest left in the defaults file by an older build moves here.
        item.insert(QLatin1String(key), old.toString());
        CHKeychain::save(QLatin1String(kPatternItem), item);
        defaults.removeObjectForKey(QLatin1String(key));
        defaults.synchronize();
    }
    // The lookup runs after the move, so a value just taken from the defaults is returned at once.
    const auto it = item.constFind(QLatin1String(key));
    if (it == item.constEnd())
        return std::nullopt;
    return it.value().toString();
}

void KZLockScreenView::storePattern(const QString &text, const char *key)
{
    storedPattern(key); // an older copy in the defaults must not come back over this one
    QVariantMap item = CHKeychain::load(QLatin1String(kPatternItem)).toMap();
    item.insert(QLatin1String(key), text);
    CHKeychain::save(QLatin1String(kPatternItem), item);
}

void KZLockScreenView::removePattern(const char *key)
{
    storedPattern(key); // takes an older copy out of the defaults too
    QVariantMap item = CHKeychain::load(QLatin1String(kPatternItem)).toMap();
    // Nothing is written when the key was absent.
    if (item.remove(QLatin1String(key)) > 0)
        CHKeychain::save(QLatin1String(kPatternItem), item);
}

KZGestureDot::KZGestureDot(int number, QWidget *parent) : QLabel(parent), m_tag(number)
{
    setObjectName(QStringLiteral("gestureDot%1").arg(number));
    setFixedSize(kSize, kSize);
    setAlignment(Qt::AlignCenter);
    setScaledContents(true);
    // The pad follows the finger; the dots only show.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Sets the off image, so a dot shows before it is ever touched.
    setHighlighted(false);
}

void KZGestureDot::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    setPixmap(dotImage(highlighted ? QStringLiteral("gesture_on") : QStringLiteral("gesture_off")));
}

KZLockScreenView::KZLockScreenView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lockScreenView"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Index n of kAddingOrder lands in column n / 3 and row n % 3, so tags 1, 2, 3 fill the top
    // row. For example, index 1 holds tag 4 and goes to column 0, row 1.
    for (int number : kAddingOrder)
        m_dots.append(new KZGestureDot(number, this));
    // Uses the pad's size at construction; resizeEvent lays the dots out again.
    layoutDots();
}

KZLockScreenView::~KZLockScreenView() = default;

QString KZLockScreenView::getKey()
{
    QString digits;
    // Each dot number becomes two digits in stroke order, so dots 1, 5, 9 give "010509".
    for (int number : std::as_const(m_paths))
        digits += QString::asprintf("%02ld", long(number));
    // The enciphered text is kept because touchesEnded also accepts a stored pattern equal to it.
    m_aesString = KZThreeDESCrypt::encrypt(digits);
    return sm3Algorithm(digits);
}

QString KZLockScreenView::sm3Algorithm(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[32];
    sm3_digest(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), digest);
    QString result;
    for (unsigned char byte : digest)
        result += QString::number(byte, 16);
    return result;
}

QColor KZLockScreenView::setUIColorForTheme(const QString &themeKey)
{
    return ThemeManager::colours(themeKey).gestureLine;
}

void KZLockScreenView::clearDotViews()
{
    m_dotViews.clear();
}

void KZLockScreenView::addDotView(KZGestureDot *dot)
{
    m_dotViews.append(dot);
}

void KZLockScreenView::drawLineFromLastDotTo(const QPointF &point)
{
    m_trackPointValue = point;
    update();
}

QPoint KZLockScreenView::dotCenter(int number) const
{
    for (const KZGestureDot *dot : m_dots) {
        if (dot->tag() == number)
            return dot->geometry().center();
    }
    // A number that no dot carries yields the point (0, 0).
    return {};
}

void KZLockScreenView::layoutDots()
{
    // On a 300 x 300 pad the columns are 100 wide. The first column's centre is then at x 50, and
    // its dot's top-left corner sits at x 20, half of kSize to the left.
    const int columnWidth = width() / 3;
    const int rowHeight = height() / 3;
    for (int n = 0; n < m_dots.size(); ++n) {
        const QPoint center(columnWidth / 2 + (n / 3) * columnWidth, rowHeight / 2 + (n % 3) * rowHeight);
        m_dots[n]->move(center - QPoint(KZGestureDot::kSize / 2, KZGestureDot::kSize / 2));
    }
}

void KZLockScreenView::resizeEvent(QResizeEvent *)
{
    layoutDots();
}

void KZLockScreenView::touchesBegan(const QPointF &)
{
    // A new stroke counts only its own dots, also after a cancelled one.
    m_paths = {};
    m_dotViews.clear();
    for (KZGestureDot *dot : std::as_const(m_dots))
        dot->setHighlighted(false);
}

void KZLockScreenView::touchesMoved(const QPointF &point)
{
    // While GlobalData marks the lock screen and queryIsWait reports 1, moves are ignored and no
    // dot can be taken.
    if (GlobalData::shareInstance().isLockScreen && KZGespwdOperations::queryIsWait() == 1)
        return;
    if (!rect().contains(point.toPoint()))
        return;
    drawLineFromLastDotTo(point);
    for (KZGestureDot *dot : std::as_const(m_dots)) {
        // A dot already in the stroke is skipped, so each of the nine counts at most once.
        if (!dot->geometry().contains(point.toPoint()) || m_paths.contains(dot->tag()))
            continue;
        m_paths.append(dot->tag());
        addDotView(dot);
        dot->setHighlighted(true);
        KZSoundEffect::playVibrate();
    }
}

void KZLockScreenView::touchesEnded()
{
    // The lit dots are counted before their highlights are cleared below. m_paths is kept, because
    // getKey reads it.
    qsizetype count = 0;
    for (const KZGestureDot *dot : std::as_const(m_dots))
        count += dot->isHighlighted() ? 1 : 0;
    clearDotViews();
    for (KZGestureDot *dot : std::as_const(m_dots))
        dot->setHighlighted(false);
    m_trackPointValue.reset();
    update();
    // A stroke that took no dot changes neither the mode nor the stored texts.
    if (count == 0)
        return;

    switch (m_passwdStyle) {
    case SetFirst:
        // A stroke with fewer than kMinimumDots dots is refused and the mode stays SetFirst, so
        // the user draws again.
        if (count < kMinimumDots) {
            if (m_delegate)
                m_delegate->passwordLimit();
            return;
        }
        // Only the digest is stored, under the temporary key, for the confirming stroke to match.
        storePattern(getKey(), kPatternTempKey);
        m_passwdStyle = SetConfirm;
        if (m_delegate)
            m_delegate->passwordSetting();
        return;
    case SetConfirm: {
        const QString key = getKey();
        // A missing temporary text reads as empty, which a digest never equals.
        if (key == storedPattern(kPatternTempKey).value_or(QString())) {
            // The mode stays SetConfirm after success; the owner decides what follows.
            storePattern(key, kPatternKey);
            if (m_delegate)
                m_delegate->passwordConfirmSetting();
        } else {
            // A mismatch starts over from the first stroke.
            m_passwdStyle = SetFirst;
            if (m_delegate)
                m_delegate->confirmKeyFailed();
        }
        return;
    }
    case TakeAsFirst:
        // Takes the stroke as the first pattern with no minimum check, and asks for confirmation
        // through confirmKeyFailed.
        storePattern(getKey(), kPatternTempKey);
        m_passwdStyle = SetConfirm;
        if (m_delegate)
            m_delegate->confirmKeyFailed();
        return;
    case Unlock:
    case UnlockAfterFailure: {
        const QString key = getKey();
        const QString stored = storedPattern(kPatternKey).value_or(QString());
        // A failed encipherment yields the empty text, which must not match.
        if (key == stored || (!m_aesString.isEmpty() && stored == m_aesString)) {
            if (m_delegate)
                m_delegate->unlockedSuccess();
        } else {
            m_passwdStyle = UnlockAfterFailure;
            // The count is only raised here. A success does not reset it; only setErrorCount does.
            ++m_errorCount;
            if (m_delegate)
                m_delegate->unlockedFailed(m_errorCount);
        }
        return;
    }
    case Accept:
        // In this mode, any stroke that took a dot unlocks.
        if (m_delegate)
            m_delegate->unlockedSuccess();
        return;
    default:
        return;
    }
}

void KZLockScreenView::paintEvent(QPaintEvent *)
{
    // The point is used once, so only the paint that follows a move draws the line. A paint for
    // any other reason shows none.
    if (!m_trackPointValue)
        return;
    const QPointF track = *m_trackPointValue;
    m_trackPointValue.reset();
    // Dots destroyed since they were added drop out of the line.
    m_dotViews.removeAll(nullptr);
    if (m_dotViews.isEmpty())
        return;
    QPainterPath path(QPointF(m_dotViews.first()->geometry().center()));
    for (qsizetype i = 1; i < m_dotViews.size(); ++i)
        path.lineTo(QPointF(m_dotViews[i]->geometry().center()));
    path.lineTo(track);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(setUIColorForTheme(ThemeManager::sharedInstance().theme()), 10, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.drawPath(path);
}

void KZLockScreenView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        touchesBegan(event->position());
}

void KZLockScreenView::mouseMoveEvent(QMouseEvent *event)
{
    // Moves count only while the left button is held.
    if (event->buttons() & Qt::LeftButton)
        touchesMoved(event->position());
}

void KZLockScreenView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        touchesEnded();
}

bool KZLockScreenView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // A touch event with no points is taken as handled and otherwise ignored.
        if (touch->points().isEmpty())
            return true;
        // One finger draws; further fingers are not followed.
        const QPointF at = touch->points().first().position();
        if (event->type() == QEvent::TouchBegin)
            touchesBegan(at);
        else if (event->type() == QEvent::TouchUpdate)
            touchesMoved(at);
        else
            touchesEnded();
        // Accepting the begin event keeps the later updates and the end coming to this widget.
        event->accept();
        return true;
    }
    // A cancel ends nothing, so the dots stay lit until the next stroke begins.
    case QEvent::TouchCancel:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

/*
 * Draws a dark rounded card, holding a twelve-spoke spinner, a wrapped label or both, centred over
 * the whole parent. Its empty press handlers keep presses from reaching the parent, except where a
 * mask cuts out the pass-through area. An event filter on the parent keeps it the parent's size.
 * show() fades it in. hide(), at once or after a delay, fades it out, and then done() stops the
 * timers, detaches it, emits hidden() and deletes it. Once hiding starts, show() and further hides
 * do nothing.
 */
#include "ProgressHud.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr int kSpinnerSide = 37;
constexpr int kMargin = 20;
constexpr int kSpokes = 12;
constexpr int kTextWidthLimit = 260;

QFont labelFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}
} // namespace

ProgressHud::ProgressHud(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("progressHud"));
    setAttribute(Qt::WA_NoSystemBackground);
    // The base hide() must be named because this class's hide overloads hide it. The card stays
    // hidden until show().
    QWidget::hide();
    // The parent must not be null; the card covers it from the start.
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        // The step runs from 0 to 11 and wraps, one spoke per 80 ms tick, so a full turn takes 960
        // ms.
        m_spinnerStep = (m_spinnerStep + 1) % kSpokes;
        update();
    });
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { hide(m_delayedHideAnimated); });
}

ProgressHud *ProgressHud::showOn(QWidget *parent, Mode mode, const QString &labelText)
{
    auto *hud = new ProgressHud(parent);
    hud->setMode(mode);
    hud->setLabelText(labelText);
    hud->show(true);
    return hud;
}

ProgressHud::~ProgressHud() = default;

void ProgressHud::setMode(Mode mode)
{
    m_mode = mode;
    // The spinner starts here only if the card is already shown; otherwise show() starts it.
    if (mode == Mode::Text)
        m_spinner.stop();
    else if (isVisible())
        m_spinner.start();
    update();
}

void ProgressHud::setLabelText(const QString &text)
{
    m_labelText = text;
    update();
}

void ProgressHud::show(bool animated)
{
    if (m_hiding || m_finished)
        return;
    if (QWidget *parent = parentWidget())
        setGeometry(parent->rect());
    updateMask();
    raise();
    QWidget::show();
    if (m_mode == Mode::Indeterminate)
        m_spinner.start();
    fadeTo(1.0, animated);
}

void ProgressHud::hide(bool animated)
{
    if (m_hiding || m_finished)
        return;
    m_hiding = true;
    m_hideTimer.stop();
    // A card that is not visible has nothing to fade, so it finishes at once.
    if (animated && isVisible())
        fadeTo(0.0, true);
    else
        done();
}

void ProgressHud::hide(bool animated, int delayMilliseconds)
{
    if (m_hiding || m_finished)
        return;
    m_delayedHideAnimated = animated;
    // Restarting the single-shot timer drops any earlier delay, and a negative delay counts as
    // zero. m_hiding is set only when the timer fires, so show() still works meanwhile.
    m_hideTimer.start(qMax(0, delayMilliseconds));
}

bool ProgressHud::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        updateMask();
    }
    return QWidget::eventFilter(watched, event);
}

void ProgressHud::setPassThrough(const QRect &area)
{
    m_passThrough = area;
    updateMask();
}

void ProgressHud::updateMask()
{
    // The pass-through rect is in the parent's coordinates; shifting it by -pos() moves it into
    // the card's own. Input outside the mask goes to what lies below.
    if (m_passThrough.isEmpty()) {
        clearMask();
        return;
    }
    // The card lies in the middle, clear of the area; only the cover is cut.
    setMask(QRegion(rect()).subtracted(QRegion(m_passThrough.translated(-pos()))));
}

void ProgressHud::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF card = cardRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 204));
    painter.drawRoundedRect(card, 10, 10);

    qreal textTop = card.top() + kMargin;
    if (m_mode == Mode::Indeterminate) {
        const QPointF centre(card.center().x(), card.top() + kMargin + kSpinnerSide / 2.0);
        for (int i = 0; i < kSpokes; ++i) {
            // The spoke at the current step is brightest; the rest trail off.
            const int age = (m_spinnerStep - i + kSpokes) % kSpokes;
            QColor colour(255, 255, 255);
            colour.setAlphaF(1.0 - age / static_cast<qreal>(kSpokes) * 0.85);
            painter.save();
            painter.translate(centre);
            painter.rotate(i * 360.0 / kSpokes);
            painter.setBrush(colour);
            // Each spoke is a bar 3 wide, reaching a quarter of the spinner's side inward from its
            // outer edge.
            painter.drawRoundedRect(QRectF(-1.5, -kSpinnerSide / 2.0, 3, kSpinnerSide / 4.0), 1.5, 1.5);
            painter.restore();
        }
        textTop += kSpinnerSide + 8;
    }
    if (!m_labelText.isEmpty()) {
        painter.setFont(labelFont(font()));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(card.left() + kMargin, textTop, card.width() - 2 * kMargin, card.bottom() - textTop),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_labelText);
    }
}

void ProgressHud::mousePressEvent(QMouseEvent *) {}
void ProgressHud::mouseReleaseEvent(QMouseEvent *) {}

void ProgressHud::fadeTo(qreal opacity, bool animated)
{
    // Any running fade is stopped and dropped first. A hide during the show fade therefore starts
    // from the opacity reached so far.
    if (m_fade) {
        m_fade->stop();
        m_fade->deleteLater();
        m_fade = nullptr;
    }
    if (!animated) {
        m_opacity = opacity;
        update();
        // An instant fade during hiding finishes the card at once, as the animated fade does when
        // it ends.
        if (m_hiding)
            done();
        return;
    }
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(opacity);
    m_fade->setDuration(kFadeMilliseconds);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_hiding)
            done();
    });
    m_fade->start();
}

void ProgressHud::done()
{
    if (m_finished)
        return;
    m_finished = true;
    m_spinner.stop();
    m_hideTimer.stop();
    QWidget::hide();
    // Removing the filter and leaving the parent stops parent resizes from reaching it and takes
    // it off the parent before the deferred delete.
    if (QWidget *parent = parentWidget()) {
        parent->removeEventFilter(this);
        setParent(nullptr);
    }
    emit hidden();
    deleteLater();
}

QRectF ProgressHud::cardRect() const
{
    const QFontMetrics metrics(labelFont(font()));
    QSizeF content(0, 0);
    if (m_mode == Mode::Indeterminate)
        content = QSizeF(kSpinnerSide, kSpinnerSide);
    if (!m_labelText.isEmpty()) {
        // The 1000-high box only bounds the measurement; the 260 width is what makes the text
        // wrap.
        const QRect text =
            metrics.boundingRect(QRect(0, 0, kTextWidthLimit, 1000), Qt::AlignHCenter | Qt::TextWordWrap, m_labelText);
        content.setWidth(qMax(content.width(), static_cast<qreal>(text.width())));
        // The 8-pixel gap is added only when a spinner sits above the text. For example, a spinner
        // with 100×20 text gives content 100×65 and a card of 140×105, which is squared to
        // 140×140.
        content.setHeight(content.height() + (content.height() > 0 ? 8 : 0) + text.height());
    }
    QSizeF size(content.width() + 2 * kMargin, content.height() + 2 * kMargin);
    // A spinner card is square, as the phone draws it.
    if (m_mode == Mode::Indeterminate)
        size = size.expandedTo(QSizeF(size.height(), size.width()));
    return QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
}

/*
 * Keeps at most one ProgressHud per owner. show replaces the current one, and flash and stop
 * switch it to text and call hideLater, whose single-shot timer on the owner hides it. m_hideDue
 * records when that hide is due, so the destructor can honour it.
 */
#include "BusyOverlay.h"

#include <QTimer>

BusyOverlay::BusyOverlay(QObject *owner, bool animated) : m_owner(owner), m_animated(animated) {}

BusyOverlay::~BusyOverlay()
{
    if (!m_hud)
        return;
    // Forever means no delayed hide is pending, so the hud goes now; otherwise the time left, say
    // 400 ms, goes to the hud itself, because the owner's timer dies with the owner.
    if (m_hideDue.isForever())
        m_hud->hide(m_animated);
    else
        m_hud->hide(m_animated, static_cast<int>(m_hideDue.remainingTime()));
}

void BusyOverlay::show(QWidget *parent, ProgressHud::Mode mode, const QString &text)
{
    if (!parent)
        return;
    hide();
    m_hud = ProgressHud::showOn(parent, mode, text);
    m_hideDue = QDeadlineTimer(QDeadlineTimer::Forever);
}

void BusyOverlay::flash(QWidget *parent, const QString &text)
{
    show(parent, ProgressHud::Mode::Text, text);
    if (m_hud)
        hideLater();
}

void BusyOverlay::stop(const QString &text)
{
    if (text.isEmpty()) {
        hide();
        return;
    }
    if (m_hud) {
        m_hud->setMode(ProgressHud::Mode::Text);
        m_hud->setLabelText(text);
    }
    hideLater();
}

void BusyOverlay::hideLater()
{
    m_hideDue.setRemainingTime(kBriefMilliseconds);
    QTimer::singleShot(kBriefMilliseconds, m_owner, [this] { hide(); });
}

void BusyOverlay::hide()
{
    if (!m_hud)
        return;
    m_hud->hide(m_animated);
    m_hud = nullptr;
    m_hideDue = QDeadlineTimer(QDeadlineTimer::Forever);
}

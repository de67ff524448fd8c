#pragma once

#include "ProgressHud.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>

class QObject;
class QWidget;

// One overlay slot of a page or view: showing a new overlay replaces the one
// shown before, and a delayed hide acts on whichever overlay is current when
// it runs (it is not cancelled by a newer one). Lives as a member of its
// owner; the delayed hides die with the owner. Main thread.
class BusyOverlay {
public:
    static constexpr int kBriefMilliseconds = 1000;

    // `animated`: whether hiding fades out.
    BusyOverlay(QObject *owner, bool animated);
    // The overlay usually lies on a parent that outlives the owner: a pending
    // delayed hide still happens on time, an open-ended overlay goes now.
    ~BusyOverlay();
    BusyOverlay(const BusyOverlay &) = delete;
    BusyOverlay &operator=(const BusyOverlay &) = delete;

    // A spinner (with the text as its label) or a text overlay over `parent`.
    void show(QWidget *parent, ProgressHud::Mode mode, const QString &text = {});
    // A text overlay that goes after kBriefMilliseconds.
    void flash(QWidget *parent, const QString &text);
    // With a text, the overlay shows only that text and goes a moment later;
    // without, it goes at once. Nothing shown: nothing happens.
    void stop(const QString &text = {});
    void hideLater();
    void hide();

    ProgressHud *hud() const { return m_hud; }

private:
    QObject *const m_owner;
    const bool m_animated;
    QPointer<ProgressHud> m_hud;
    // When the last delayed hide is due.
    QDeadlineTimer m_hideDue{QDeadlineTimer::Forever};
};

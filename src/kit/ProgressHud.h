#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

// A busy or message card laid over a parent widget; it covers the whole
// parent and takes its taps while shown, except on the pass-through area. Once hidden it leaves the parent,
// emits hidden() and deletes itself.
class ProgressHud : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Indeterminate, Text };
    static constexpr int kFadeMilliseconds = 200;

    // Added to the parent at once, but not shown until show().
    explicit ProgressHud(QWidget *parent);
    ~ProgressHud() override;
    // Made on the parent in the mode with the label, and shown animated.
    static ProgressHud *showOn(QWidget *parent, Mode mode = Mode::Indeterminate, const QString &labelText = QString());

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString labelText() const { return m_labelText; }
    void setLabelText(const QString &text);

    void show(bool animated);
    void hide(bool animated);
    // Hides after the delay; a later call replaces an earlier one.
    void hide(bool animated, int delayMilliseconds);
    bool isFinished() const { return m_finished; }
    // Taps on this area of the parent (where the navigation bar's back item
    // stands) reach what lies there while the card is shown: a page that
    // waits can still be left.
    void setPassThrough(const QRect &area);
    // 0 to 1; 1 once the show animation has run.
    qreal opacity() const { return m_opacity; }

signals:
    void hidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fadeTo(qreal opacity, bool animated);
    void done();
    QRectF cardRect() const;
    void updateMask();

    Mode m_mode = Mode::Indeterminate;
    QString m_labelText;
    qreal m_opacity = 0.0;
    int m_spinnerStep = 0;
    bool m_hiding = false;
    bool m_finished = false;
    QTimer m_spinner;
    QTimer m_hideTimer;
    bool m_delayedHideAnimated = false;
    QVariantAnimation *m_fade = nullptr;
    QRect m_passThrough;
};

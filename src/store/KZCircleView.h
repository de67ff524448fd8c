#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class KZCircleView;

// Told when the user cancels the download a ring shows.
class KZCircleViewDelegate {
public:
    virtual ~KZCircleViewDelegate() = default;
    virtual void cancelDownloadAPP(KZCircleView *circleView) = 0;
};

// The download ring: a thin circle whose arc grows clockwise from the top
// with the progress, a small square in the middle and an invisible area over
// the whole ring, both of which cancel. Laid out for the size it is made with.
class KZCircleView : public QWidget {
    Q_OBJECT
public:
    explicit KZCircleView(const QRect &frame, QWidget *parent = nullptr);

    double progress() const { return m_progress; }
    // Values outside 0..1 are ignored; just short of 1 stays at 0.99 so the
    // circle closes only when the download is complete.
    void setProgress(double progress);

    void setDelegate(KZCircleViewDelegate *delegate) { m_delegate = delegate; }
    KZCircleViewDelegate *delegate() const { return m_delegate; }
    // The row the ring belongs to (-1: none) and the tag of its table.
    int cancelIndex() const { return m_cancelIndex; }
    void setCancelIndex(int row, int tableTag = 0);
    int tableTag() const { return m_tableTag; }

    QPushButton *cancelBtn() const { return m_cancelBtn; }
    QPushButton *longCancelBtn() const { return m_longCancelBtn; }
    QColor backColor() const { return m_backColor; }
    QColor progressColor() const { return m_progressColor; }

    void setUIColorForTheme(const QString &theme);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void cancelAction();

    double m_progress = 0;
    KZCircleViewDelegate *m_delegate = nullptr;
    int m_cancelIndex = -1;
    int m_tableTag = 0;
    QPushButton *m_cancelBtn;
    QPushButton *m_longCancelBtn;
    QColor m_backColor;
    QColor m_progressColor;
};

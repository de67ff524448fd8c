#pragma once

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QWidget>

class KZSegmentViewDelegate {
public:
    virtual ~KZSegmentViewDelegate() = default;
    // Optional: a delegate that does not override it hears nothing.
    virtual void segmentViewSelectedAtIndex(int) {}
};

// A row of equal-width title buttons, one selected at a time; a tap tells
// the delegate the button's index. Laid out for the frame it is made with.
// Main thread.
class KZSegmentView : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kSelectedColour = 0xff4c8fe0; // RGB (76, 143, 224)

    KZSegmentView(const QRect &frame, const QStringList &titles, QWidget *parent = nullptr);

    // Button i has the tag i, kept as its "tag" property.
    QList<QPushButton *> segmentButtons() const { return m_segmentButtons; }
    static int tagOf(const QPushButton *button);

    // Not owned; may be null.
    void setDelegate(KZSegmentViewDelegate *delegate) { m_delegate = delegate; }
    KZSegmentViewDelegate *delegate() const { return m_delegate; }

    void clickedSegmentButton(QPushButton *button);
    // Selects the button of the index without telling the delegate; an index
    // without a button unselects all.
    void setHighLightedAtIndex(int index);

private:
    void select(int tag);

    QList<QPushButton *> m_segmentButtons;
    KZSegmentViewDelegate *m_delegate = nullptr;
};

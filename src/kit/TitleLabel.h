#pragma once

#include <QLabel>

// The title of a navigation bar: one line, cut with an ellipsis at its end
// when it is wider than the label (a long page title would otherwise lose
// both its ends under centred alignment).
class TitleLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The text as drawn at the current width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

#pragma once

#include <QAbstractButton>
#include <QColor>

// An on/off switch drawn as a rounded track with a knob; a tap flips it and
// emits toggled(). The track takes the on-tint colour while on.
class KZSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KZSwitchButton(QWidget *parent = nullptr);

    void setOnTintColor(const QColor &colour);
    QColor onTintColor() const { return m_onTint; }
    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_onTint{95, 145, 225};
};

#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;

// One row of a grouped table: a text at the left, a disclosure mark or a
// checkmark at the right, its background and the highlight while pressed.
// A tap (release inside) runs `tapped`. Main thread.
class KZSettingRow : public QWidget {
    Q_OBJECT
public:
    enum class Accessory { None, Disclosure, Checkmark };

    KZSettingRow(int width, int height, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_label; }
    void setAccessory(Accessory accessory);
    Accessory accessory() const { return m_accessory; }
    void setColours(const QColor &text, const QColor &background, const QColor &highlight);
    QColor background() const { return m_background; }
    void setSeparator(const QColor &colour); // invalid: none

    std::function<void()> tapped;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_label;
    Accessory m_accessory = Accessory::None;
    QColor m_background = Qt::white;
    QColor m_highlight = QColor(244, 244, 244);
    QColor m_separator;
    bool m_pressed = false;
};

#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// A row of the "mine" tab: a name on the left (or a centred one for
// "退出登录"), an optional disclosure chevron, and a highlight while it is
// pressed. A tap (press and release inside) emits tapped().
class SettingCell : public QWidget {
    Q_OBJECT
public:
    SettingCell(int width, int height, QWidget *parent = nullptr);

    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QLabel *exitLabel() const { return m_exitLabel; }
    // Holds the rows' own widgets; the labels above sit on the cell itself.
    QWidget *contentView() const { return m_contentView; }

    void setDisclosure(bool shown);
    bool hasDisclosure() const { return m_disclosure; }
    void setColours(const QColor &background, const QColor &text, const QColor &selected);
    QColor backgroundColour() const { return m_background; }
    QColor selectedColour() const { return m_selected; }
    bool isHighlighted() const { return m_pressed; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_descriptionLabel;
    QLabel *m_exitLabel;
    QWidget *m_contentView;
    QColor m_background = Qt::white;
    QColor m_selected{244, 244, 244};
    bool m_disclosure = false;
    bool m_pressed = false;
};

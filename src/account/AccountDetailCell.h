#pragma once

#include <QWidget>

class QLabel;

// A two-label row: the field's name on the left, its value on the right.
// Main thread.
class AccountDetailCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit AccountDetailCell(QWidget *parent = nullptr);

    QLabel *describeLab() const { return m_describeLab; }
    QLabel *nameLab() const { return m_nameLab; }
    void setUIColorForTheme(const QString &themeKey);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_describeLab = nullptr;
    QLabel *m_nameLab = nullptr;
    QColor m_background;
    QColor m_separator;
};

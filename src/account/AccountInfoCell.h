#pragma once

#include <QWidget>

class QLabel;

// The row of the customer-number pages: a name or number on the left, the
// default mark after it, a count or nickname on the right, a separator and
// the disclosure chevron. Main thread.
class AccountInfoCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit AccountInfoCell(QWidget *parent = nullptr);

    QLabel *consNoLab() const { return m_consNoLab; }
    QLabel *defaultLab() const { return m_defaultLab; }
    QLabel *consNameLab() const { return m_consNameLab; }
    QWidget *selectBgView() const { return m_selectBgView; }
    // Square corners of the selected background on the reference screen.
    bool selectBgViewRounded() const { return m_rounded; }

    void setUIColorForTheme(const QString &themeKey);
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_consNoLab = nullptr;
    QLabel *m_defaultLab = nullptr;
    QLabel *m_consNameLab = nullptr;
    QWidget *m_selectBgView = nullptr;
    QColor m_background;
    QColor m_separator;
    bool m_rounded = false;
};

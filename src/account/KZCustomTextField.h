#pragma once

#include <QLineEdit>
#include <QRect>

class QToolButton;

// The input field of the account pages: no frame, a thin line under it, the
// text inset from the left and a clear button that leaves room for a button
// beside the field when the field shares its row (isMainWidth false).
class KZCustomTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit KZCustomTextField(const QRect &frame, QWidget *parent = nullptr);

    bool isMainWidth() const { return m_isMainWidth; }
    void setIsMainWidth(bool isMainWidth);

    // Where text, edited text and placeholder are drawn, and where the clear
    // button sits, for the given bounds.
    QRect textRectForBounds(const QRect &bounds) const;
    QRect editingRectForBounds(const QRect &bounds) const { return textRectForBounds(bounds); }
    QRect placeholderRectForBounds(const QRect &bounds) const { return textRectForBounds(bounds); }
    QRect clearButtonRectForBounds(const QRect &bounds) const;

    QToolButton *clearButton() const { return m_clearButton; }
    QWidget *underline() const { return m_line; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void layoutInside();
    void updateClearButton();

    bool m_isMainWidth = false;
    QWidget *m_line = nullptr;
    QToolButton *m_clearButton = nullptr;
};

#pragma once

#include <QPixmap>
#include <QWidget>

class QLineEdit;
class QPushButton;

// The store's search bar: a text field with a search icon on the themed bar
// background and, while a search is under way, a cancel button. Typing only
// reports the text; the keyboard's search key (Return) asks for the search.
class KZStoreSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit KZStoreSearchBar(QWidget *parent = nullptr);

    QLineEdit *textField() const { return m_field; }
    QPushButton *cancelButton() const { return m_cancel; }
    QString text() const;
    void setText(const QString &text);
    void setPlaceholder(const QString &text);
    void setBackgroundImage(const QPixmap &image);
    void setSearchIcon(const QPixmap &icon);
    void setTintColor(const QColor &color);
    bool isActive() const { return m_active; }
    // Ends the search: no cancel button, empty field, no focus.
    void endSearch();

signals:
    void searchBegan();
    void textChanged(const QString &text);
    void searchButtonClicked();
    void cancelButtonClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutContents();

    QLineEdit *m_field;
    QPushButton *m_cancel;
    QPixmap m_background;
    bool m_active = false;
};

#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

// A count badge: the text in white over the themed "icon_unread" image.
class TabBarBadageView : public QWidget {
    Q_OBJECT
public:
    explicit TabBarBadageView(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    // Read once, on first use.
    QPixmap backgroundImage();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutSubviews();

    QString m_text;
    QFont m_font;
    QPixmap m_backgroundImage;
    bool m_backgroundRead = false;
};

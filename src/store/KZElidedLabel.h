#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

// A text of at most a given number of lines, word-wrapped, cut with an
// ellipsis where it does not fit: in the middle for one line, at the tail of
// the last line otherwise.
class KZElidedLabel : public QWidget {
    Q_OBJECT
public:
    KZElidedLabel(int maximumLines, Qt::TextElideMode mode, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setTextColor(const QColor &color);
    QColor textColor() const { return m_color; }
    // The lines as drawn at the current width.
    QStringList displayedLines() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maximumLines;
    Qt::TextElideMode m_mode;
    QString m_text;
    QColor m_color = Qt::black;
};

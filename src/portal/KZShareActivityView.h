#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

// The icon-button share panel: a title, icon buttons with texts in rows of a
// given count, a close button, and a downward swipe that closes it. A tapped
// button runs its action, then the panel closes; once closed by any way it
// posts "closeButtonClicked" and deletes itself. Lies at the bottom of its
// parent. Main thread.
class KZShareActivityView : public QWidget {
    Q_OBJECT
public:
    KZShareActivityView(const QString &title, QWidget *parent, int perLine);

    void addButton(const QString &text, const QIcon &image, std::function<void()> action);
    // Lays the panel at the bottom of its parent and shows it.
    void show();
    void hide();

    QLabel *titleLabel() const { return m_title; }
    QList<QToolButton *> buttons() const { return m_buttons; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutPanel();

    int m_perLine;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_buttons;
    int m_pressY = -1;
    bool m_closed = false;
};

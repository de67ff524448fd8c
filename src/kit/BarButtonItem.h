#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QToolButton>

class QWidget;

// The bar's own text and image buttons. As on a phone, the pointer resting
// on one draws no raised panel (after a pop it rests on the back button
// that comes in at the same place); a press still shows, and so does the
// ring of a focus the keys brought. It takes no focus the keys did not
// give: the focus a widget of its window leaves as it hides (a page going
// under the next one) is let go at once.
class BarToolButton : public QToolButton {
public:
    explicit BarToolButton(QWidget *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionToolButton *option) const override;
};

// A button of the navigation bar: a text, an image or a widget of the page's
// own. The item owns the widget that stands for it on the bar; the bar only
// places it.
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    explicit BarButtonItem(const QString &text, QObject *parent = nullptr);
    explicit BarButtonItem(const QPixmap &image, QObject *parent = nullptr);
    // Takes ownership of the view. A button view's clicks become triggered().
    explicit BarButtonItem(QWidget *customView, QObject *parent = nullptr);
    ~BarButtonItem() override;

    QString text() const { return m_text; }
    QPixmap image() const { return m_image; }
    QWidget *customView() const { return m_customView; }

    // The widget shown on the bar: the custom view, or a tool button made on
    // first use.
    QWidget *widget();

    // Emits triggered() as a tap on the item does.
    void trigger();

signals:
    void triggered();

private:
    QString m_text;
    QPixmap m_image;
    QPointer<QWidget> m_customView;
    QPointer<QWidget> m_button;
};

#include "BarButtonItem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyleOptionToolButton>

BarToolButton::BarToolButton(QWidget *parent) : QToolButton(parent)
{
    // Qt hands the focus of a widget that hides to the next in the chain, as
    // a Tab would; only the keys give a bar button focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (now == this && old && old->window() == window() && !old->isVisible())
            clearFocus();
    });
}

void BarToolButton::initStyleOption(QStyleOptionToolButton *option) const
{
    QToolButton::initStyleOption(option);
    option->state &= ~QStyle::State_MouseOver;
}

BarButtonItem::BarButtonItem(const QString &text, QObject *parent) : QObject(parent), m_text(text) {}

BarButtonItem::BarButtonItem(const QPixmap &image, QObject *parent) : QObject(parent), m_image(image) {}

BarButtonItem::BarButtonItem(QWidget *customView, QObject *parent) : QObject(parent), m_customView(customView)
{
    if (auto *button = qobject_cast<QAbstractButton *>(customView))
        connect(button, &QAbstractButton::clicked, this, &BarButtonItem::triggered);
}

BarButtonItem::~BarButtonItem()
{
    // The bar parents our widgets while it shows them; they still die with us.
    delete m_button.data();
    delete m_customView.data();
}

QWidget *BarButtonItem::widget()
{
    if (m_customView)
        return m_customView;
    if (!m_button) {
        auto *button = new BarToolButton;
        button->setObjectName(QStringLiteral("barButtonItem"));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        if (!m_image.isNull()) {
            button->setIcon(QIcon(m_image));
            button->setIconSize(m_image.deviceIndependentSize().toSize());
            button->setToolTip(m_text);
        } else {
            button->setText(m_text);
        }
        button->adjustSize();
        connect(button, &QToolButton::clicked, this, &BarButtonItem::triggered);
        m_button = button;
    }
    return m_button;
}

void BarButtonItem::trigger()
{
    emit triggered();
}

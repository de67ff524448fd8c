/*
 * Wraps a line edit and a hidden cancel button in a bar that paints its own background. An event
 * filter on the field turns the first focus or mouse press into the active state: the cancel
 * button appears, layoutContents narrows the field and searchBegan is emitted once. Text changes,
 * Return and the cancel button are forwarded as the bar's own signals. endSearch is the only way
 * back to the inactive state.
 */
#include "KZStoreSearchBar.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace {

// Width taken by the cancel button on the right while the bar is active.
constexpr int kCancelWidth = 50;

} // namespace

KZStoreSearchBar::KZStoreSearchBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("searchAppBar"));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setClearButtonEnabled(true);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: 1px solid rgb(210, 210, 210);"
                                          " border-radius: 5px; padding: 0 6px; font-size: 14px; }"));
    m_field->installEventFilter(this);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("searchCancel"));
    m_cancel->setFlat(true);
    m_cancel->setFocusPolicy(Qt::NoFocus);
    m_cancel->hide();
    connect(m_field, &QLineEdit::textChanged, this, &KZStoreSearchBar::textChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &KZStoreSearchBar::searchButtonClicked);
    connect(m_cancel, &QPushButton::clicked, this, &KZStoreSearchBar::cancelButtonClicked);
    layoutContents();
}

QString KZStoreSearchBar::text() const
{
    return m_field->text();
}

void KZStoreSearchBar::setText(const QString &text)
{
    m_field->setText(text);
}

void KZStoreSearchBar::setPlaceholder(const QString &text)
{
    m_field->setPlaceholderText(text);
}

void KZStoreSearchBar::setBackgroundImage(const QPixmap &image)
{
    m_background = image;
    update();
}

void KZStoreSearchBar::setSearchIcon(const QPixmap &icon)
{
    for (QAction *action : m_field->actions())
        m_field->removeAction(action);
    if (!icon.isNull())
        m_field->addAction(QIcon(icon), QLineEdit::LeadingPosition);
}

void KZStoreSearchBar::setTintColor(const QColor &color)
{
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; font-size: 15px; }").arg(color.name()));
}

void KZStoreSearchBar::endSearch()
{
    m_active = false;
    m_cancel->hide();
    // Clearing the field emits textChanged with an empty string while the bar is already inactive.
    m_field->clear();
    m_field->clearFocus();
    layoutContents();
}

bool KZStoreSearchBar::eventFilter(QObject *watched, QEvent *event)
{
    const bool entering = event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress;
    // m_active makes this fire once per search; later focus or presses are ignored until
    // endSearch.
    if (watched == m_field && entering && !m_active) {
        m_active = true;
        m_cancel->show();
        layoutContents();
        emit searchBegan();
    }
    // The event is not consumed, so the field still gets its focus or click.
    return QWidget::eventFilter(watched, event);
}

void KZStoreSearchBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_background.isNull())
        painter.fillRect(rect(), QColor(201, 201, 206));
    else
        painter.drawPixmap(rect(), m_background);
}

void KZStoreSearchBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContents();
}

void KZStoreSearchBar::layoutContents()
{
    // Example for a 320x44 bar: inactive, the field is 304x28 at 8,8; active, it is 262x28 and the
    // cancel button covers x 270 to 320.
    const int right = m_active ? kCancelWidth : 8;
    m_field->setGeometry(8, 8, width() - 8 - right, height() - 16);
    m_cancel->setGeometry(width() - kCancelWidth, 0, kCancelWidth, height());
}

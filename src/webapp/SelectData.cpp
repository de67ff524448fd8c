/*
 * Lays out a fixed 320 by 260 day picker: a 44 pixel bar holding the two buttons, and a calendar
 * filling the 216 pixels below it. The buttons lead to cancel and done, which only forward to the
 * delegate.
 */
#include "SelectData.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPushButton>

SelectData::SelectData(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kWidth, kHeight);

    auto *bar = new QWidget(this);
    bar->setGeometry(0, 0, kWidth, kBarHeight);
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(QStringLiteral("background-color: rgb(247, 247, 247);"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    m_cancel = new QPushButton(QStringLiteral("取消"), bar);
    m_done = new QPushButton(QStringLiteral("完成"), bar);
    QFont bold = m_done->font();
    bold.setBold(true);
    m_done->setFont(bold);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_done);

    m_picker = new QCalendarWidget(this);
    m_picker->setGeometry(0, kBarHeight, kWidth, kHeight - kBarHeight);
    m_picker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_picker->setStyleSheet(QStringLiteral("background-color: white;"));

    connect(m_cancel, &QPushButton::clicked, this, &SelectData::cancel);
    connect(m_done, &QPushButton::clicked, this, &SelectData::done);
}

void SelectData::cancel()
{
    // Without a delegate, cancel does nothing: the view does not hide itself.
    if (m_delegate)
        m_delegate->dissmissPicker();
}

void SelectData::done()
{
    // The day is read first: dismissing may delete this view.
    _date = m_picker->selectedDate().toString(QStringLiteral("yyyy-MM-dd"));
    // changeDate runs after dissmissPicker, so it gets locals rather than members of a view that
    // may be gone.
    const QString day = _date;
    SelectDataDelegate *delegate = m_delegate;
    // Without a delegate the day is still kept for date().
    if (!delegate)
        return;
    delegate->dissmissPicker();
    delegate->changeDate(day);
}

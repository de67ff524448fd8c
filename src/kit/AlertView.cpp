/*
 * Orders the button titles with cancel first. buildContents then builds a fixed-width card holding
 * the title and message labels, followed by the buttons in display order. fitCard sizes the card's
 * height to its wrapped text, and resizeEvent keeps the card centred. Each button passes its index
 * in m_buttonTitles to buttonTapped.
 */
#include "AlertView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
// Fixed card width, also the width passed to heightForWidth.
constexpr int kCardWidth = 270;

const char *const kCardStyle = R"(
#alertCard { background: white; border-radius: 7px; }
#alertTitle { color: black; font-size: 17px; font-weight: bold; }
#alertMessage { color: black; font-size: 13px; }
QPushButton { border: none; border-top: 1px solid rgb(219, 219, 224); background: transparent;
              color: rgb(0, 122, 255); font-size: 17px; min-height: 44px; }
QPushButton:pressed { background: rgb(235, 235, 235); }
QPushButton#alertCancelButton { font-weight: bold; }
)";
} // namespace

AlertView::AlertView(const QString &title, const QString &message, const QString &cancelButtonTitle,
                     const QStringList &otherButtonTitles)
    : m_title(title), m_message(message)
{
    setObjectName(QStringLiteral("alertView"));
    // A null title means no cancel button, and the others then start at 0. Example: cancel
    // "Cancel" with others {"OK"} gives 0 Cancel and 1 OK.
    if (!cancelButtonTitle.isNull()) {
        m_cancelIndex = 0;
        m_buttonTitles.append(cancelButtonTitle);
    }
    m_buttonTitles.append(otherButtonTitles);
}

AlertView::~AlertView() = default;

int AlertView::addButtonWithTitle(const QString &title)
{
    m_buttonTitles.append(title);
    // buildContents reads the list only when it runs, so a button added after that gets no widget.
    return m_buttonTitles.size() - 1;
}

QList<AlertView *> AlertView::visibleAlerts()
{
    return visibleOverlays<AlertView>();
}

void AlertView::resizeEvent(QResizeEvent *)
{
    if (!m_card)
        return;
    fitCard();
    // Centred. Example: a 270x150 card in a 375x667 overlay sits at (52, 258).
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void AlertView::buildContents()
{
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("alertCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QLatin1String(kCardStyle));
    m_card->setFixedWidth(kCardWidth);

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(16, 19, 16, 19);
    texts->setSpacing(4);
    // An empty title or message gets no label.
    for (const auto &[text, name] : {std::pair{m_title, "alertTitle"}, std::pair{m_message, "alertMessage"}}) {
        if (text.isEmpty())
            continue;
        auto *label = new QLabel(text, m_card);
        // As it is given: a page's or a server's text may look like markup.
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    layout->addLayout(texts);

    // Two buttons stand side by side, cancel on the left; otherwise they are
    // stacked with cancel at the bottom.
    QList<int> order;
    for (int i = 0; i < m_buttonTitles.size(); ++i) {
        if (i != m_cancelIndex)
            order.append(i);
    }
    // Two titles in total choose the row layout, whether or not one of them is cancel.
    const bool sideBySide = m_buttonTitles.size() == 2;
    // Example: with cancel at 0 and three titles, the order becomes [1, 2, 0]; with two titles it
    // becomes [0, 1].
    if (m_cancelIndex >= 0) {
        if (sideBySide)
            order.prepend(m_cancelIndex);
        else
            order.append(m_cancelIndex);
    }
    // The cast gives both branches of the conditional the same type.
    QBoxLayout *buttons = sideBySide ? static_cast<QBoxLayout *>(new QHBoxLayout) : new QVBoxLayout;
    buttons->setSpacing(0);
    for (int index : order) {
        auto *button = new QPushButton(m_buttonTitles.at(index), m_card);
        button->setObjectName(index == m_cancelIndex ? QStringLiteral("alertCancelButton")
                                                     : QStringLiteral("alertButton"));
        button->setProperty("buttonIndex", index);
        button->setCursor(Qt::PointingHandCursor);
        // Only the left button of a pair gets the dividing line.
        if (sideBySide && index == order.first())
            button->setStyleSheet(QStringLiteral("border-right: 1px solid rgb(219, 219, 224);"));
        connect(button, &QPushButton::clicked, this, [this, index] { buttonTapped(index); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    // Sized once the layout is complete, so the first show already has the full height.
    fitCard();
}

void AlertView::fitCard()
{
    // Wrapped texts need the height for the card's width; the plain size hint
    // would squeeze a message of several lines and cut its first and last.
    const int height = m_card->heightForWidth(kCardWidth);
    // Qt gives -1 when the layout's height does not depend on its width; the plain size hint is
    // used then.
    if (height > 0)
        m_card->resize(kCardWidth, height);
    else
        m_card->adjustSize();
}

void AlertView::apperaUIAlterView(const QString &text)
{
    // Titled with the text, with no message, so only the title label is built.
    auto *alert = new AlertView(text, QString(), QStringLiteral("知道了"));
    alert->show();
}

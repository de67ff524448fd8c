/*
 * Lays out the sheet's buttons by index in the constructor. buildContents creates the widgets: a
 * body holding a main group (title, then the non-cancel buttons) and, below it, a separate group
 * for the cancel button. resizeEvent pins the body to the bottom of the overlay. Each button
 * passes its index in m_buttonTitles to buttonTapped.
 */
#include "ActionSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Serves both as the gap around the body and as the space between its groups.
constexpr int kSheetMargin = 8;

// Set on the body, so it reaches the groups, labels and buttons inside it by object name.
const char *const kSheetStyle = R"(
#actionSheetGroup { background: white; border-radius: 4px; }
#actionSheetTitle { color: rgb(143, 143, 143); font-size: 13px; }
QPushButton { border: none; border-top: 1px solid rgb(219, 219, 224); background: transparent;
              color: rgb(0, 122, 255); font-size: 20px; min-height: 44px; }
QPushButton:pressed { background: rgb(235, 235, 235); }
QPushButton#actionSheetDestructiveButton { color: rgb(255, 59, 48); }
QPushButton#actionSheetCancelButton { font-weight: bold; border-top: none; }
)";
} // namespace

ActionSheet::ActionSheet(const QString &title, const QString &cancelButtonTitle, const QString &destructiveButtonTitle,
                         const QStringList &otherButtonTitles)
    : m_title(title)
{
    setObjectName(QStringLiteral("actionSheet"));
    // A null title adds no button, while an empty one does. Example: destructive "Delete", others
    // {"A","B"} and cancel "Cancel" give indexes 0 to 3, with cancel at 3.
    if (!destructiveButtonTitle.isNull()) {
        m_destructiveIndex = 0;
        m_buttonTitles.append(destructiveButtonTitle);
    }
    m_buttonTitles.append(otherButtonTitles);
    if (!cancelButtonTitle.isNull()) {
        // The count before appending, so the cancel button is always last.
        m_cancelIndex = m_buttonTitles.size();
        m_buttonTitles.append(cancelButtonTitle);
    }
}

ActionSheet::~ActionSheet() = default;

QList<ActionSheet *> ActionSheet::visibleSheets()
{
    return visibleOverlays<ActionSheet>();
}

void ActionSheet::resizeEvent(QResizeEvent *)
{
    // Resizes that come before buildContents have nothing to place.
    if (!m_sheet)
        return;
    // The body spans the width less a margin on each side, and its height follows its contents.
    // Example: a 375x667 overlay and a 200-high body give width 359 at y = 667-8-200 = 459.
    m_sheet->setFixedWidth(width() - 2 * kSheetMargin);
    m_sheet->adjustSize();
    m_sheet->move(kSheetMargin, height() - kSheetMargin - m_sheet->height());
}

void ActionSheet::buildContents()
{
    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("actionSheetBody"));
    m_sheet->setStyleSheet(QLatin1String(kSheetStyle));
    auto *layout = new QVBoxLayout(m_sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSheetMargin);

    auto makeGroup = [this] {
        auto *group = new QWidget(m_sheet);
        group->setObjectName(QStringLiteral("actionSheetGroup"));
        // Without this, a plain QWidget would not paint the style sheet's white, rounded
        // background.
        group->setAttribute(Qt::WA_StyledBackground);
        auto *groupLayout = new QVBoxLayout(group);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->setSpacing(0);
        return group;
    };
    auto addButton = [this](QWidget *group, int index, const QString &name) {
        auto *button = new QPushButton(m_buttonTitles.at(index), group);
        button->setObjectName(name);
        button->setProperty("buttonIndex", index);
        button->setCursor(Qt::PointingHandCursor);
        // The index is captured by value, so each button reports its own. The sheet is the
        // context, so the connection ends with it.
        connect(button, &QPushButton::clicked, this, [this, index] { buttonTapped(index); });
        group->layout()->addWidget(button);
    };

    QWidget *main = makeGroup();
    if (!m_title.isEmpty()) {
        auto *label = new QLabel(m_title, main);
        label->setObjectName(QStringLiteral("actionSheetTitle"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setContentsMargins(16, 12, 16, 12);
        main->layout()->addWidget(label);
    }
    for (int i = 0; i < m_buttonTitles.size(); ++i) {
        // The cancel button is left out here and placed in its own group below.
        if (i == m_cancelIndex)
            continue;
        addButton(main, i,
                  i == m_destructiveIndex ? QStringLiteral("actionSheetDestructiveButton")
                                          : QStringLiteral("actionSheetButton"));
    }
    layout->addWidget(main);
    if (m_cancelIndex >= 0) {
        QWidget *cancel = makeGroup();
        addButton(cancel, m_cancelIndex, QStringLiteral("actionSheetCancelButton"));
        layout->addWidget(cancel);
    }
}

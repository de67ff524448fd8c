/*
 * Fills a page with a centred heading and one wrapped line on white, and gives its bar a plain
 * text title. The layout is installed on the page itself with stretches above and below, so the
 * two labels sit in the vertical middle. Qt installs a layout only on a widget that has none yet,
 * so call this once per page.
 */
#include "KZPlaceholderContent.h"

#include "KZBaseViewController.h"
#include "NavigationItem.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

void showPlaceholderContent(KZBaseViewController *page, const QString &title, const QString &heading,
                            const QString &line)
{
    // Clearing the title view lets the plain title show.
    page->navigationItem()->setTitleView(nullptr);
    page->navigationItem()->setTitle(title);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->addStretch();
    auto *headingLabel = new QLabel(heading, page);
    headingLabel->setObjectName(QStringLiteral("placeholderTitle"));
    headingLabel->setAlignment(Qt::AlignCenter);
    headingLabel->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); font-size: 22px; font-weight: bold;"));
    auto *lineLabel = new QLabel(line, page);
    lineLabel->setAlignment(Qt::AlignCenter);
    lineLabel->setWordWrap(true);
    lineLabel->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153); font-size: 14px;"));
    layout->addWidget(headingLabel);
    layout->addSpacing(8);
    layout->addWidget(lineLabel);
    layout->addStretch();
}

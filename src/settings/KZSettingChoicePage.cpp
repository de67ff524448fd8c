/*
 * Lays out a fixed list of choice rows, marks the chosen one and reacts to taps. Subclasses supply
 * what a choice means through choose, write and styleRow. The chosen row is found by its text at
 * construction, and the rows are rebuilt from scratch on each reload. A tap stores the choice,
 * persists it, rebuilds the rows and pops the page, in that order.
 */
#include "KZSettingChoicePage.h"

#include "KZSettingPages.h"
#include "KZSettingRow.h"
#include "MainWindow.h"
#include "NavigationController.h"

#include <QLabel>

KZSettingChoicePage::KZSettingChoicePage(const QString &title, const QList<Row> &rows, const QString &chosenText,
                                         int headerHeight, QWidget *parent)
    : KZBaseViewController(parent), m_title(title), m_rows(rows), m_headerHeight(headerHeight)
{
    // There is no break, so with duplicate texts the last match wins. With no match the page
    // starts at -1 and shows no checkmark.
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].text == chosenText)
            m_chosen = row;
}

QString KZSettingChoicePage::rowText(int row) const
{
    // An out-of-range row yields a default Row, so the text comes back empty.
    return m_rows.value(row).text;
}

KZSettingRow *KZSettingChoicePage::cellForRow(int row) const
{
    return m_cells.value(row);
}

void KZSettingChoicePage::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(m_title);
    KZSettingPages::addBackButton(this);
    const bool green = KZSettingPages::isNetGreen();
    const QColor page = green ? QColor(232, 246, 247) : QColor(Qt::white);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, page);
    setPalette(palette);
    // Not scrollable: the rows sit on a plain view as high as the screen
    // below the bars.
    m_tableView = new QWidget(this);
    m_tableView->setObjectName(QStringLiteral("choiceTable"));
    m_tableView->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight - 20 - 44);
    reloadData();
}

void KZSettingChoicePage::reloadData()
{
    // Before viewDidLoad there is no table to fill.
    if (!m_tableView)
        return;
    qDeleteAll(m_cells);
    m_cells.clear();
    const QColor separator = KZSettingPages::isNetGreen() ? QColor(85, 166, 169) : QColor(Qt::lightGray);
    for (int row = 0; row < m_rows.size(); ++row) {
        auto *cell = new KZSettingRow(MainWindow::kWidth, kRowHeight, m_tableView);
        cell->setObjectName(QStringLiteral("choiceRow_%1").arg(row));
        // Rows stack under the header. On the font page (header 20), row 2 sits at 20 + 2 × 44 =
        // 108.
        cell->move(0, m_headerHeight + row * kRowHeight);
        cell->textLabel()->setText(m_rows[row].text);
        cell->textLabel()->setFont(KZSettingPages::helvetica(m_rows[row].fontSize));
        cell->setAccessory(row == m_chosen ? KZSettingRow::Accessory::Checkmark : KZSettingRow::Accessory::None);
        // An invalid colour means the last row draws no separator.
        cell->setSeparator(row < m_rows.size() - 1 ? separator : QColor());
        styleRow(cell, row);
        cell->tapped = [this, row] { didSelectRowAtIndexPath(row); };
        cell->show();
        m_cells.append(cell);
    }
}

void KZSettingChoicePage::didSelectRowAtIndexPath(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (row != m_chosen) {
        // This is set before choose, so the subclass and the following styleRow calls see the new
        // choice.
        m_chosen = row;
        choose(row);
    }
    // Written whether or not the row was chosen before.
    write();
    // The tap arrives from a row that the reload deletes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            reloadData();
            if (NavigationController *stack = navigationController())
                stack->popViewController(true);
        },
        Qt::QueuedConnection);
}

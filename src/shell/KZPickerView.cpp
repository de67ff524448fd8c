/*
 * Builds a two-column wheel of province names and their entries, and a sheet around it with cancel
 * and confirm buttons. PickerWheel draws each component as a QListWidget and asks its data source
 * for counts and titles; the sheet is its own data source. Rows the user picks reach didSelectRow,
 * which swaps the second column's list when the province changes and keeps m_selectModel as the
 * current entry. Rows chosen in code set m_selectingInCode so they stay silent. Confirm hands
 * m_selectModel to the delegate after the sheet is hidden and queued for deletion.
 */
#include "KZPickerView.h"

#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "StringUtility.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>

namespace {

// Must match the item height in kColumnStyle. The size hint and the style are set separately, so
// change both together.
constexpr int kRowHeight = 36;

const QString kColumnStyle = QStringLiteral(
    "QListWidget { background: white; border: none; font-size: 18px; color: rgb(51, 51, 51); outline: none; }"
    "QListWidget::item { height: 36px; }"
    "QListWidget::item:selected { background: rgb(235, 240, 247); color: black; "
    "border-top: 1px solid rgb(200, 200, 200); border-bottom: 1px solid rgb(200, 200, 200); }");

} // namespace

PickerWheel::PickerWheel(PickerWheelDataSource *dataSource, QWidget *parent) : QWidget(parent), m_dataSource(dataSource)
{
    setObjectName(QStringLiteral("pickerWheel"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

void PickerWheel::reloadAllComponents()
{
    // A missing data source counts as zero components and removes every column.
    const int components = m_dataSource ? m_dataSource->numberOfComponentsInPickerView(this) : 0;
    // Columns and m_selected grow and shrink together, so index k of one always belongs to index k
    // of the other.
    while (m_columns.size() > components) {
        delete m_columns.takeLast();
        m_selected.removeLast();
    }
    while (m_columns.size() < components) {
        const int component = int(m_columns.size());
        auto *column = new QListWidget(this);
        column->setObjectName(QStringLiteral("pickerColumn%1").arg(component));
        column->setStyleSheet(kColumnStyle);
        column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        column->setFocusPolicy(Qt::NoFocus);
        // component is captured by value as the column's index at creation. clear() and
        // setCurrentRow in code also emit this signal, hence the guard, and -1 arrives when a
        // column empties.
        connect(column, &QListWidget::currentRowChanged, this, [this, component](int row) {
            if (m_selectingInCode || row < 0)
                return;
            m_selected[component] = row;
            if (m_dataSource)
                m_dataSource->didSelectRow(this, row, component);
        });
        m_columns.append(column);
        m_selected.append(-1);
        column->show();
    }
    // Every column is refilled, old ones too, and the layout then splits the width among the
    // current count.
    for (int component = 0; component < components; ++component)
        reloadComponent(component);
    layoutColumns();
}

void PickerWheel::reloadComponent(int component)
{
    QListWidget *column = m_columns.value(component);
    if (!column || !m_dataSource)
        return;
    // Set before clear() so the row changes it fires do not reach didSelectRow.
    m_selectingInCode = true;
    column->clear();
    const int rows = m_dataSource->numberOfRowsInComponent(this, component);
    for (int row = 0; row < rows; ++row) {
        auto *item = new QListWidgetItem(m_dataSource->titleForRow(this, row, component), column);
        item->setTextAlignment(Qt::AlignCenter);
        item->setSizeHint(QSize(0, kRowHeight));
    }
    // The wheel stays at its row when the new rows still reach it.
    int &selected = m_selected[component];
    // Example: row 5 selected with 3 new rows gives row 2. A new column at -1 with 4 rows gives
    // row 0. No rows gives -1.
    selected = rows == 0 ? -1 : std::clamp(selected, 0, rows - 1);
    if (selected >= 0) {
        column->setCurrentRow(selected);
        column->scrollToItem(column->item(selected), QAbstractItemView::PositionAtCenter);
    }
    m_selectingInCode = false;
}

void PickerWheel::selectRow(int row, int component, bool animated)
{
    // animated has no effect; the column always jumps to the row at once.
    Q_UNUSED(animated);
    QListWidget *column = m_columns.value(component);
    // Out-of-range rows and unknown columns leave the selection as it was.
    if (!column || row < 0 || row >= column->count())
        return;
    m_selectingInCode = true;
    m_selected[component] = row;
    column->setCurrentRow(row);
    column->scrollToItem(column->item(row), QAbstractItemView::PositionAtCenter);
    m_selectingInCode = false;
}

int PickerWheel::selectedRowInComponent(int component) const
{
    // Unknown components read as -1, like empty ones.
    return m_selected.value(component, -1);
}

int PickerWheel::numberOfRowsInComponent(int component) const
{
    const QListWidget *column = m_columns.value(component);
    return column ? column->count() : 0;
}

void PickerWheel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
}

void PickerWheel::layoutColumns()
{
    if (m_columns.isEmpty())
        return;
    const int margin = 8;
    // Equal columns with a margin before, between and after them. Example: width 320 with 2
    // columns gives (320 - 24) / 2 = 148, with columns at x 8 and 164. Integer division can leave
    // a few pixels unused at the right.
    const int width = (this->width() - margin * (int(m_columns.size()) + 1)) / int(m_columns.size());
    for (int at = 0; at < m_columns.size(); ++at)
        m_columns[at]->setGeometry(margin + at * (width + margin), 0, width, height());
}

KZPickerView::KZPickerView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pickerView"));
    setGeometry(frame);
    // No background of its own; it still takes the taps over the whole frame.
    setAttribute(Qt::WA_NoSystemBackground);

    const int width = frame.width();
    const int statusBar = 0; // this window has no status bar
    auto *container = new QWidget(this);
    container->setObjectName(QStringLiteral("pickerContainer"));
    // The container sits at the bottom of the frame. With kWheelHeight 216 and kToolBarHeight 44
    // it is 260 high and starts 260 above the frame's bottom edge.
    container->setGeometry(0, frame.height() - kWheelHeight - kToolBarHeight + statusBar, width,
                           kWheelHeight + kToolBarHeight);

    auto *toolBar = new QWidget(container);
    toolBar->setObjectName(QStringLiteral("pickerToolBar"));
    toolBar->setGeometry(0, 0, width, kToolBarHeight);
    toolBar->setAutoFillBackground(true);
    toolBar->setStyleSheet(QStringLiteral("#pickerToolBar { background: rgb(247, 247, 247); "
                                          "border-top: 1px solid rgb(200, 200, 200); }"
                                          "QPushButton { border: none; background: transparent; font-size: 17px; "
                                          "color: rgb(0, 122, 255); padding: 0 12px; }"
                                          "QPushButton:pressed { color: rgb(160, 200, 255); }"));
    auto *bar = new QHBoxLayout(toolBar);
    bar->setContentsMargins(4, 0, 4, 0);
    m_back = new QPushButton(QStringLiteral("取消"), toolBar);
    m_back->setObjectName(QStringLiteral("back"));
    m_submit = new QPushButton(QStringLiteral("确定"), toolBar);
    m_submit->setObjectName(QStringLiteral("submit"));
    QFont done = m_submit->font();
    done.setBold(true);
    m_submit->setFont(done);
    bar->addWidget(m_back);
    bar->addStretch(1);
    bar->addWidget(m_submit);
    // Both buttons end in takeAway; only submit reports to the delegate.
    connect(m_back, &QPushButton::clicked, this, &KZPickerView::dismiss);
    connect(m_submit, &QPushButton::clicked, this, &KZPickerView::change);

    // Provinces and the entries of each arrive in one query, so switching provinces later needs no
    // query. m_entriesOfProvince is indexed like m_provinceArray.
    KZAreaOperations::ProvinceList list = KZAreaOperations::queryProvincesWithEntries();
    m_provinceArray = std::move(list.provinces);
    m_entriesOfProvince = std::move(list.entries);
    if (!m_provinceArray.isEmpty())
        m_cityArray = m_entriesOfProvince.first();

    m_pickerView = new PickerWheel(this, container);
    m_pickerView->setGeometry(0, kToolBarHeight, width, kWheelHeight);
    // The wheel asks this object for its rows, so the arrays must be filled before this call.
    m_pickerView->reloadAllComponents();

    if (StringUtility::isBlankString(GlobalData::shareInstance().currentNode.comId)) {
        // After the reload, a column with rows selects row 0. So when currentNode.comId is blank,
        // the first entry of the first province is preselected.
        const int row = m_pickerView->selectedRowInComponent(1);
        if (row >= 0 && row < m_cityArray.size())
            m_selectModel = m_cityArray.at(row);
    } else {
        // When currentNode.comId is set, the current city is preselected. Its province is looked
        // up, its entries are fetched again, and both rows are selected in code, so didSelectRow
        // does not overwrite m_selectModel or m_cityArray.
        const KZAreaModel chosen = KZAreaOperations::queryCurrentCity();
        m_selectModel = chosen;
        const KZAreaModel province = KZAreaOperations::queryProByCity(chosen.parentPro);
        m_cityArray = KZAreaOperations::queryAllCityData(province.proCode);
        m_pickerView->reloadComponent(1);
        // A province or entry that is not found leaves that column at the row the reload chose.
        for (int row = 0; row < m_provinceArray.size(); ++row) {
            if (m_provinceArray.at(row).proCode == province.proCode) {
                m_pickerView->selectRow(row, 0, true);
                break;
            }
        }
        for (int row = 0; row < m_cityArray.size(); ++row) {
            if (m_cityArray.at(row).proCode == chosen.proCode) {
                m_pickerView->selectRow(row, 1, true);
                break;
            }
        }
    }
}

KZPickerDelegate *KZPickerView::delegate() const
{
    // A destroyed QObject delegate reads as null through the QPointer. A delegate that is not a
    // QObject is returned as stored, and the caller must keep it alive.
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void KZPickerView::setDelegate(KZPickerDelegate *delegate)
{
    m_delegate = delegate;
    // dynamic_cast finds the QObject part of a delegate that inherits both, such as the shell's
    // PickerAnswer.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

void KZPickerView::change()
{
    // Delegate and choice are read before takeAway. Deletion is deferred, so this object stays
    // valid while the delegate runs, but the sheet is already hidden.
    KZPickerDelegate *target = delegate();
    const std::optional<KZAreaModel> area = m_selectModel;
    takeAway();
    if (target)
        target->changePickerData(area);
}

void KZPickerView::dismiss()
{
    takeAway();
}

void KZPickerView::takeAway()
{
    hide();
    // Detached from the host so it no longer covers it. Its QObject children, a PickerAnswer
    // delegate among them, are deleted with it.
    setParent(nullptr);
    deleteLater();
}

int KZPickerView::numberOfComponentsInPickerView(PickerWheel *)
{
    // Always two: provinces in column 0, and the entries of the chosen province in column 1.
    return 2;
}

int KZPickerView::numberOfRowsInComponent(PickerWheel *, int component)
{
    return int(component == 0 ? m_provinceArray.size() : m_cityArray.size());
}

QString KZPickerView::titleForRow(PickerWheel *, int row, int component)
{
    const QList<KZAreaModel> &areas = component == 0 ? m_provinceArray : m_cityArray;
    // Both columns show proName; an out-of-range row gets an empty title.
    return row >= 0 && row < areas.size() ? areas.at(row).proName : QString();
}

void KZPickerView::didSelectRow(PickerWheel *pickerView, int row, int component)
{
    if (component == 1) {
        if (row >= 0 && row < m_cityArray.size())
            m_selectModel = m_cityArray.at(row);
        return;
    }
    if (row < 0 || row >= m_provinceArray.size())
        return;
    // The entry list is switched first and then reloaded. The reload clamps the entry row, e.g.
    // row 4 on a province with two entries becomes row 1, and that entry becomes the selection.
    m_cityArray = m_entriesOfProvince.at(row);
    pickerView->reloadComponent(1);
    const int city = pickerView->selectedRowInComponent(1);
    if (city >= 0 && city < m_cityArray.size())
        m_selectModel = m_cityArray.at(city);
}

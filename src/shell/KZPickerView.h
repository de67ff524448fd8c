#pragma once

#include "KZAreaModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class PickerWheel;
class QListWidget;
class QPushButton;

// What a picker wheel asks of its owner.
class PickerWheelDataSource {
public:
    virtual ~PickerWheelDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerWheel *pickerView) = 0;
    virtual int numberOfRowsInComponent(PickerWheel *pickerView, int component) = 0;
    virtual QString titleForRow(PickerWheel *pickerView, int row, int component) = 0;
    // A row the user picked (not one selected in code).
    virtual void didSelectRow(PickerWheel *pickerView, int row, int component) = 0;
};

// The picker wheel: side by side columns of rows, one row selected in each.
class PickerWheel : public QWidget {
    Q_OBJECT
public:
    explicit PickerWheel(PickerWheelDataSource *dataSource, QWidget *parent = nullptr);

    void reloadAllComponents();
    void reloadComponent(int component);
    // Selects in code; the data source hears nothing.
    void selectRow(int row, int component, bool animated);
    // -1 when the column has no rows.
    int selectedRowInComponent(int component) const;
    int numberOfRowsInComponent(int component) const;
    QListWidget *column(int component) const { return m_columns.value(component); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutColumns();

    PickerWheelDataSource *m_dataSource;
    QList<QListWidget *> m_columns;
    QList<int> m_selected;
    bool m_selectingInCode = false;
};

// Told of the area chosen in a province picker.
class KZPickerDelegate {
public:
    virtual ~KZPickerDelegate() = default;
    // The chosen area; empty when none was chosen.
    virtual void changePickerData(const std::optional<KZAreaModel> &area) { Q_UNUSED(area); }
};

// The two-column province and node-entry picker with "取消" and "确定" over
// the lower part of the frame it is given. "确定" hands the chosen entry to
// the delegate; both buttons take the picker away.
class KZPickerView : public QWidget, private PickerWheelDataSource {
    Q_OBJECT
public:
    static constexpr int kToolBarHeight = 44;
    static constexpr int kWheelHeight = 216;

    explicit KZPickerView(const QRect &frame, QWidget *parent = nullptr);

    std::optional<KZAreaModel> selectModel() const { return m_selectModel; }
    void setSelectModel(const std::optional<KZAreaModel> &area) { m_selectModel = area; }
    QList<KZAreaModel> provinceArray() const { return m_provinceArray; }
    QList<KZAreaModel> cityArray() const { return m_cityArray; }
    PickerWheel *pickerView() const { return m_pickerView; }
    QPushButton *back() const { return m_back; }
    QPushButton *submit() const { return m_submit; }

    // Not owned. A delegate that is a QObject is forgotten when it goes.
    KZPickerDelegate *delegate() const;
    void setDelegate(KZPickerDelegate *delegate);

    // "确定" and "取消".
    void change();
    void dismiss();

private:
    int numberOfComponentsInPickerView(PickerWheel *pickerView) override;
    int numberOfRowsInComponent(PickerWheel *pickerView, int component) override;
    QString titleForRow(PickerWheel *pickerView, int row, int component) override;
    void didSelectRow(PickerWheel *pickerView, int row, int component) override;
    void takeAway();

    std::optional<KZAreaModel> m_selectModel;
    QList<KZAreaModel> m_provinceArray;
    QList<KZAreaModel> m_cityArray;
    // Each province's entries, read with the provinces in one query.
    QList<QList<KZAreaModel>> m_entriesOfProvince;
    PickerWheel *m_pickerView = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_submit = nullptr;
    KZPickerDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
};

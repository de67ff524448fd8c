#pragma once

#include "KZBaseViewController.h"

#include <QList>
#include <QPointer>

class KZSettingRow;

// A page of one grouped list of choices: the row of the current choice has
// a checkmark; a tap stores the row's value, writes it to the settings table
// and closes the page. The font-size and theme pages are made of it. Main
// thread.
class KZSettingChoicePage : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;

    int numberOfRows() const { return int(m_rows.size()); }
    QString rowText(int row) const;
    // The chosen row; -1 when none.
    int chosenRow() const { return m_chosen; }
    KZSettingRow *cellForRow(int row) const;
    QWidget *tableView() const { return m_tableView; }
    void didSelectRowAtIndexPath(int row);

protected:
    struct Row {
        QString text;
        int fontSize;
    };
    KZSettingChoicePage(const QString &title, const QList<Row> &rows, const QString &chosenText, int headerHeight,
                        QWidget *parent);

    void viewDidLoad() override;
    // A newly chosen row's value goes to the settings record (and wherever
    // else it belongs).
    virtual void choose(int row) = 0;
    // The record's current value goes to the table.
    virtual void write() = 0;
    virtual void styleRow(KZSettingRow *cell, int row) const = 0;

private:
    void reloadData();

    QString m_title;
    QList<Row> m_rows;
    int m_chosen = -1;
    int m_headerHeight;
    QPointer<QWidget> m_tableView;
    QList<KZSettingRow *> m_cells;
};

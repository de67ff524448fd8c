#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QCalendarWidget;
class QPushButton;

class SelectDataDelegate {
public:
    virtual ~SelectDataDelegate() = default;
    virtual void changeDate(const QString &day) = 0;
    virtual void dissmissPicker() = 0;
};

// A day picker laid over a page: a bar with "取消" and "完成" above a
// calendar. "完成" hands the chosen day ("yyyy-MM-dd") to the delegate, which
// the view does not own.
class SelectData : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 260;
    static constexpr int kBarHeight = 44;

    explicit SelectData(QWidget *parent = nullptr);

    void setDelegate(SelectDataDelegate *delegate) { m_delegate = delegate; }
    QString date() const { return _date; }

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *doneButton() const { return m_done; }
    QCalendarWidget *picker() const { return m_picker; }

private:
    void cancel();
    void done();

    SelectDataDelegate *m_delegate = nullptr;
    QString _date;
    QPushButton *m_cancel;
    QPushButton *m_done;
    QCalendarWidget *m_picker;
};

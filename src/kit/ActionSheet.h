#pragma once

#include "OverlayView.h"

#include <QString>
#include <QStringList>

// A choice of actions rising from the bottom of the app, over the current
// main window like an alert. Button indexes follow the phone kit: the
// destructive button first, then the others in the order given, then the
// cancel button. A tap emits clickedButtonAtIndex(), then the sheet goes and
// deletes itself.
class ActionSheet : public OverlayView {
    Q_OBJECT
public:
    ActionSheet(const QString &title, const QString &cancelButtonTitle = {}, const QString &destructiveButtonTitle = {},
                const QStringList &otherButtonTitles = {});
    ~ActionSheet() override;

    QString title() const { return m_title; }
    int numberOfButtons() const { return m_buttonTitles.size(); }
    QString buttonTitleAtIndex(int index) const { return m_buttonTitles.value(index); }
    QStringList buttonTitles() const { return m_buttonTitles; }
    // -1 when there is none.
    int cancelButtonIndex() const { return m_cancelIndex; }
    int destructiveButtonIndex() const { return m_destructiveIndex; }

    static QList<ActionSheet *> visibleSheets();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildContents() override;

    QString m_title;
    QStringList m_buttonTitles;
    int m_cancelIndex = -1;
    int m_destructiveIndex = -1;
    QWidget *m_sheet = nullptr;
};

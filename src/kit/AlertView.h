#pragma once

#include "OverlayView.h"

#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;

// A message card over the whole app with up to a few buttons. It is a widget
// laid over the current main window (or a window of its own when there is
// none), so the event loop runs on while it waits and tests can read and tap
// it. Button indexes follow the phone kit: the cancel button is 0 when there
// is one, the other buttons follow in the order given. A tap emits
// clickedButtonAtIndex(), then the alert goes and deletes itself.
class AlertView : public OverlayView {
    Q_OBJECT
public:
    AlertView(const QString &title, const QString &message, const QString &cancelButtonTitle = {},
              const QStringList &otherButtonTitles = {});
    ~AlertView() override;

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    // Adds a button after the others; returns its index.
    int addButtonWithTitle(const QString &title);
    int numberOfButtons() const { return m_buttonTitles.size(); }
    QString buttonTitleAtIndex(int index) const { return m_buttonTitles.value(index); }
    QStringList buttonTitles() const { return m_buttonTitles; }
    // -1 when there is no cancel button.
    int cancelButtonIndex() const { return m_cancelIndex; }

    // The alerts on screen, the one shown last at the end.
    static QList<AlertView *> visibleAlerts();
    // An alert titled with the text, no message, the one button "知道了".
    static void apperaUIAlterView(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildContents() override;
    void fitCard();

    QString m_title;
    QString m_message;
    QStringList m_buttonTitles;
    int m_cancelIndex = -1;
    QWidget *m_card = nullptr;
};

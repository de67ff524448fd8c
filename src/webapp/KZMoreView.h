#pragma once

#include "UserInfoOperations.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QLabel>
#include <QScrollArea>

// What the buttons of the more pop-up ask of the container page.
class KZMoreViewDelegate {
public:
    virtual ~KZMoreViewDelegate() = default;
    virtual void goback() = 0;
    virtual void goforward() = 0;
    virtual void refresh() = 0;
    virtual void quit() = 0;
    virtual void enterBindView() = 0;
};

// The pop-up of a web app's bar button: over a dimmed screen, the function
// row ("更多": quit, and refresh, back and forward as the app's description
// asks) and, for apps that need a login, the account row ("账号切换") with
// the bound customer numbers of the app's type and a button that adds one.
// Every button closes it, as does a tap on the dimmed background.
class KZMoreView : public QWidget {
    Q_OBJECT
public:
    // Built at the frame's size (the whole screen) on the parent.
    KZMoreView(const QRect &frame, QWidget *parent = nullptr);

    void setDelegate(KZMoreViewDelegate *delegate) { m_delegate = delegate; }
    KZMoreViewDelegate *delegate() const { return m_delegate; }

    bool historybutton() const { return m_historybutton; }
    bool refreshbutton() const { return m_refreshbutton; }
    QList<UserInfoOperations::Record> userArray() const { return m_userArray; }

    QLabel *functionLabel() const { return m_functionLabel; }
    QWidget *functionView() const { return m_functionView; }
    QLabel *accountLabel() const { return m_accountLabel; }
    QWidget *accountView() const { return m_accountView; }
    QScrollArea *accountScroller() const { return m_accountScroller; }

    void quitBtnClip();
    void refreshBtnClip();
    void backBtnClip();
    void forwardBtnClip();
    void userBtnClip(const QString &userId);
    void addAccountAction();

    void setUIColorForTheme(const QString &themeKey);

    // Goes from the screen and deletes itself.
    void close();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void initWithConfig();
    void initWithFunctionView();
    void initWithAccountView();

    KZMoreViewDelegate *m_delegate = nullptr;
    bool m_historybutton = false;
    bool m_refreshbutton = false;
    QList<UserInfoOperations::Record> m_userArray;
    QPointer<QLabel> m_functionLabel;
    QPointer<QWidget> m_functionView;
    QList<QPointer<QLabel>> m_captions;
    QPointer<QLabel> m_accountLabel;
    QPointer<QWidget> m_accountView;
    QPointer<QScrollArea> m_accountScroller;
    QList<QPointer<QLabel>> m_userCaptions;
};

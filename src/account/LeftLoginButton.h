#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>

class QLabel;

// The left item of the portal's bar: a small avatar and a greeting. While
// nobody is logged in both take the user to the login page; while somebody
// is, only the avatar answers a tap.
class LeftLoginButton : public QWidget {
    Q_OBJECT
public:
    LeftLoginButton(const QRect &frame, std::function<void()> action, QWidget *parent = nullptr);

    // The logged-in or logged-out look, chosen by the session's login state,
    // not by the arguments. Null data: the default avatar.
    void setUserName(const QString &name, const QByteArray &headIcon = {});
    void setUIColorForTheme(const QString &themeKey);

    QLabel *userIcon() const { return m_userIcon; }
    QLabel *userlabel() const { return m_userlabel; }
    bool labelTakesTaps() const { return m_labelTaps; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_userIcon = nullptr;
    QLabel *m_userlabel = nullptr;
    std::function<void()> m_action;
    bool m_labelTaps = false;
};

#pragma once

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

// The row of provider logins under the login form: "还可以选择以下方式登录",
// a line, and one icon button per action name (WeChat, QQ, Sina Weibo in that
// order); a tap invokes the named slot or invokable method on the target.
class KZThirdLoginView : public QWidget {
    Q_OBJECT
public:
    KZThirdLoginView(const QRect &frame, QObject *target, const QStringList &actions, QWidget *parent = nullptr);

    void initUIWithframe(const QRect &frame, QObject *target, const QStringList &actions);
    void setUIColorForTheme(const QString &themeKey);

    QLabel *titleLabel() const { return m_titleLabel; }
    QWidget *lineView() const { return m_lineView; }
    QToolButton *weixinBtn() const { return m_weixinBtn; }
    QToolButton *QQBtn() const { return m_QQBtn; }
    QToolButton *sinaBtn() const { return m_sinaBtn; }
    QList<QToolButton *> buttons() const { return m_buttons; }

private:
    QPointer<QLabel> m_titleLabel;
    QPointer<QWidget> m_lineView;
    QPointer<QToolButton> m_weixinBtn;
    QPointer<QToolButton> m_QQBtn;
    QPointer<QToolButton> m_sinaBtn;
    QList<QToolButton *> m_buttons;
};

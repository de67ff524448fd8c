#pragma once

#include "KZBaseViewController.h"

#include <QList>
#include <QPointer>

class KZCustomTextField;
class KZImageButton;
class RandomKeyBoardView;

// The base of the pages that take passwords in rows of the login look, each
// field with its own shuffled keyboard, and one button under the rows. A
// field longer than its limit keeps the first characters. Main thread.
class KZPasswordFormPage : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZPasswordFormPage(QWidget *parent = nullptr);
    ~KZPasswordFormPage() override;

    void back();
    // Every field ends editing.
    void resignResponder();
    // Whether an edit of the field that gives `changed` may stand.
    bool shouldChangeCharacters(KZCustomTextField *field, const QString &changed);
    void setUIColorForTheme(const QString &themeKey);

    QList<KZCustomTextField *> fields() const { return m_fields; }
    KZImageButton *sureBtn() const { return m_sureBtn; }
    QList<RandomKeyBoardView *> keyboards() const;

protected:
    void viewWillAppear(bool animated) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Builds one row per placeholder from y 20, 57 points apart (the last
    // gap given), and the button at `buttonTop`.
    void buildForm(const QString &title, const QList<int> &rowTops, const QStringList &placeholders, int buttonTop,
                   const QString &buttonTitle, int fieldLimit);
    virtual void sureBtnClip() = 0;

private:
    QList<KZCustomTextField *> m_fields;
    QList<QPointer<RandomKeyBoardView>> m_keyboards;
    KZImageButton *m_sureBtn = nullptr;
    int m_fieldLimit = 20;
};

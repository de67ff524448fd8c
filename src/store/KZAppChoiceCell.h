#pragma once

#include "KZAppModel.h"

#include <QRect>
#include <QWidget>

class KZAppIconView;
class QLabel;

// A row of the app choosers: icon, name, description, check mark and a
// separator, coloured by theme. The two choosers differ only in where the
// check mark and the separator go.
class KZAppChoiceCell : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        QRect checkFrame{};
        int checkRadius = 0;
        int lineY = 0;
        int rowHeight = 0;
    };

    KZAppChoiceCell(const Layout &layout, QWidget *parent = nullptr);

    void setApp(const KZAppModel &app);
    QString appId() const { return m_appId; }
    void setChecked(bool checked);
    bool isChecked() const;
    // Colours of the theme key; images of the current theme.
    void setUIColorForTheme(const QString &theme);

    KZAppIconView *iconView() const { return m_icon; }
    QLabel *checkView() const { return m_check; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *descriptionLabel() const { return m_description; }
    QLabel *lineView() const { return m_line; }
    QWidget *selectedBackground() const { return m_selectedBackground; }

private:
    QString m_appId;
    KZAppIconView *m_icon = nullptr;
    QLabel *m_check = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_line = nullptr;
    QWidget *m_selectedBackground = nullptr;
};

#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

// The prompt to update the program: a card over a dimmed screen with the
// reason, "前往苹果商店" (opens the update page) and "以后再说", and, when
// asked for, the box "不再提示" that keeps this version from being prompted
// again. It removes itself when answered.
class KZUpdateVersionView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kNotDisplayKey = "updateVersionViewNotDisplay";
    static constexpr const char *kUpdateVersionKey = "updateVersion";

    KZUpdateVersionView(const QRect &frame, const QString &versionNumber, const QString &updateUrl,
                        const QString &updateReason, bool isNeedDisplay, QWidget *parent = nullptr);

    QString updateUrl() const { return m_updateUrl; }
    QCheckBox *notDisplayBox() const { return m_notDisplayBox; }
    QPushButton *updateButton() const { return m_updateButton; }
    QPushButton *laterButton() const { return m_laterButton; }

    void goUpdate();
    void later();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rememberChoice();
    void close();

    QString m_versionNumber;
    QString m_updateUrl;
    QWidget *m_card = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_reasonLabel = nullptr;
    QCheckBox *m_notDisplayBox = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_laterButton = nullptr;
};

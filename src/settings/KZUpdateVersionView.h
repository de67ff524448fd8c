#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

// The prompt to update the program: a card with "温馨提示：", the reason,
// "前往苹果商店" (opens the update page) and "以后再说", and, when asked
// for, the box "不再提示" that keeps this version from being prompted again
// at start. It covers the whole window without a background of its own, so
// the screen stays visible but takes no touches, and removes itself when
// answered. Main thread.
class KZUpdateVersionView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kNotDisplayKey = "updateVersionViewNotDisplay";
    static constexpr const char *kUpdateVersionKey = "updateVersion";
    static constexpr int kReasonAreaHeight = 85;

    KZUpdateVersionView(const QRect &frame, const QString &versionNumber, const QString &updateUrl,
                        const QString &updateReason, bool isNeedDisplay, QWidget *parent = nullptr);

    // Whether the start-up check puts the prompt up for this answer: the
    // platform requires the update, the answer's version is newer than the
    // running one, and "不再提示" was not ticked for that version.
    static bool shouldPromptAtStart(bool required, const QString &answerVersion, const QString &runningVersion);
    // Whether the stored newest version ("updateVersion") is newer than the
    // running one.
    static bool storedVersionIsNewer(const QString &runningVersion);

    // The reason's height in Helvetica 12 within `width` points (the label's
    // own): a reason as wide as the whole width counts twice, plus 5.
    static int getUpdateReasonHeight(const QString &reason, int width);
    // The same from the bounding width and height, in whole points.
    static int reasonHeightFor(int boundsWidth, int height, int width)
    {
        return height + height * (boundsWidth / width) + 5;
    }

    QString versionNumber() const { return m_versionNumber; }
    QString updateUrl() const { return m_updateUrl; }
    QString updateReason() const { return m_updateReason; }
    bool isNeedDisplay() const { return m_isNeedDisplay; }
    bool isNotNoticeTicked() const;

    QLabel *card() const { return m_bgImgView; }
    QLabel *titleLabel() const { return m_titleLab; }
    QLabel *detailInfoLabel() const { return m_detailInfoLab; }
    QScrollArea *detailInfoScrollView() const { return m_detailInfoScrollView; }
    QWidget *notNoticeView() const { return m_notNoticeView; }
    QPushButton *notNoticeButton() const { return m_notNoticeBtn; }
    QPushButton *notNoticeTextButton() const { return m_notNoticeTextBtn; }
    QPushButton *updateButton() const { return m_nowLoadBtn; }
    QPushButton *laterButton() const { return m_sayLaterBtn; }

    void goUpdateApp();
    void updateAppLate();
    void didClickNotNOticeBtn();
    void updateVersionViewIsDiaplay();
    void notNoticeViewIsHidden();
    void setUIColorForTheme(const QString &theme);

private:
    void removeFromSuperview();

    QString m_versionNumber;
    QString m_updateUrl;
    QString m_updateReason;
    bool m_isNeedDisplay = false;
    QLabel *m_bgImgView = nullptr;
    QLabel *m_titleLab = nullptr;
    QWidget *m_lineLab = nullptr;
    QScrollArea *m_detailInfoScrollView = nullptr;
    QLabel *m_detailInfoLab = nullptr;
    QWidget *m_notNoticeView = nullptr;
    QPushButton *m_notNoticeBtn = nullptr;
    QPushButton *m_notNoticeTextBtn = nullptr;
    QPushButton *m_nowLoadBtn = nullptr;
    QPushButton *m_sayLaterBtn = nullptr;
};

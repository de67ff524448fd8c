#pragma once

#include "KZBaseViewController.h"
#include "RecordHUD.h"

#include <QPointer>
#include <QString>

#include <memory>

class KZVoiceRecorder;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

// "意见反馈": an e-mail address, a text and, optionally, a voice message
// recorded while a button is held. The voice file is uploaded first; its
// id then travels with the text to "category/feedbackinfo.do". Both fields
// show their prompt as text until the user types. Main thread.
class KZFeedBackViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kEmailPrompt = "请填写您常用的邮箱，方便我们与您联系。";
    static constexpr const char *kContentPrompt = "感谢您关注我们，希望您多提意见和建议。";
    static constexpr int kCapMilliseconds = 600 * 1000;
    static constexpr int kLevelMilliseconds = 350;
    static constexpr int kProgressMilliseconds = 100;
    static constexpr qint64 kAutoStopMilliseconds = 60500;
    static constexpr qint64 kShortestMilliseconds = 1000;

    explicit KZFeedBackViewController(QWidget *parent = nullptr);
    ~KZFeedBackViewController() override;

    // "<Documents>/kz.aac"
    static QString voiceFilePath();
    // The first failed check's alert text; empty when the form may be sent.
    static QString checkForm(bool emailIsPrompt, const QString &email, bool contentIsPrompt, const QString &content,
                             bool hasVoice);
    // Whether the e-mail text starts with an address.
    static bool isEmailAddress(const QString &email);
    // "<k>KB" for a file size, at least 1.
    static QString sizeText(qint64 bytes);

    QTextEdit *emailTextView() const { return m_emailTextView; }
    QTextEdit *contentTextView() const { return m_contentTextView; }
    QPushButton *recordBtn() const { return m_recordBtn; }
    QPushButton *senderBtn() const { return m_senderBtn; }
    QLabel *recordInfoLab() const { return m_recordInfoLab; }
    QLabel *recordTimeLab() const { return m_recordTimeLab; }
    QLabel *recordSizeLab() const { return m_recordSizeLab; }
    QPushButton *playRecordBtn() const { return m_playRecordBtn; }
    QPushButton *deteleRecordBtn() const { return m_deteleRecordBtn; }
    QProgressBar *progressV() const { return m_progressV; }
    RecordHUD *recordHUD() const { return m_recordHUD; }
    QWidget *recordView() const { return m_recordView; }
    QString fileId() const { return m_fileId; }
    bool isEmailFirstEdit() const { return m_isEmailFirstEdit; }
    bool isContentFirstEdit() const { return m_isContentFirstEdit; }
    // A voice message that the user recorded here and sees.
    bool hasVoice() const;
    bool hasMicrophone() const { return m_hasMicrophone; }
    QTimer *levelTimer() const { return m_playTimer; }
    QTimer *capTimer() const { return m_timer; }

    // The record button's three events.
    void btnDown();
    void btnUp();
    void btnDragUp();
    void palyRecordAction();
    void deleteRecordAction();
    void finishAction();
    void detectionVoice();
    void stopRecord();
    void playProgress();
    void getNormalUI();

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initAudio();
    void initUI();
    void setUIColor();
    void recordingFinished(qint64 durationMs);
    void keepRecording(qint64 durationMs);
    void showPlaybackRow(bool shown);
    void beginEditing(QTextEdit *field);
    void showPrompt(QTextEdit *field, bool shown);
    static void markPrompt(QTextEdit *field, bool shown);
    void uploadAV();
    void uploadContent();
    void sendFinished();

    std::shared_ptr<KZVoiceRecorder> m_recorder;
    QString m_fileId;
    bool m_isEmailFirstEdit = true;
    bool m_isContentFirstEdit = true;
    bool m_hasMicrophone = false;
    // The button is held; a finished recording then waits for the release.
    bool m_pressing = false;
    // The finger slid off: the recording is thrown away when it ends.
    bool m_discarding = false;
    bool m_sending = false;
    qint64 m_lastDuration = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_playTimer = nullptr;
    QTimer *m_progressTimer = nullptr;
    QWidget *m_views = nullptr;
    QTextEdit *m_emailTextView = nullptr;
    QTextEdit *m_contentTextView = nullptr;
    QPushButton *m_senderBtn = nullptr;
    QPointer<RecordHUD> m_recordHUD;
    QWidget *m_recordView = nullptr;
    QLabel *m_recordImageView = nullptr;
    QLabel *m_recordInfoLab = nullptr;
    QPushButton *m_recordBtn = nullptr;
    QPushButton *m_playBigBtn = nullptr;
    QPushButton *m_playRecordBtn = nullptr;
    QLabel *m_recordDetailLab = nullptr;
    QLabel *m_recordTimeLab = nullptr;
    QProgressBar *m_progressV = nullptr;
    QPushButton *m_deteleRecordBtn = nullptr;
    QPushButton *m_deteleBigBtn = nullptr;
    QLabel *m_recordSizeLab = nullptr;
};

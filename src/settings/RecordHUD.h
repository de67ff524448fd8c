#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

// The square overlay shown while the record button is held: a microphone,
// a level picture chosen from the recorder's level, and "松开手指,完成录音".
class RecordHUD : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 144;

    explicit RecordHUD(QWidget *parent = nullptr);

    // Centres the overlay over the view and shows it.
    void startRecordingHUDAtView(QWidget *view);
    // Takes the overlay away, then runs `done`.
    void stopRecordCompled(std::function<void()> done);

    // The level (0 to 1) picks one of eight pictures, "RecordingSignal001"
    // to "RecordingSignal008", each an eighth of the range; levels below 0
    // take the first and above 1 the last.
    void setPeakPower(double level);
    double peakPower() const { return m_peakPower; }
    static QString imageNameForPeakPower(double level);
    QString recordingImageName() const { return m_imageName; }

    QLabel *remindLabel() const { return m_remindLabel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setup();

    double m_peakPower = 0;
    QString m_imageName;
    QPointer<QLabel> m_remindLabel;
    QPointer<QLabel> m_microPhoneImageView;
    QPointer<QLabel> m_recordingHUDImageView;
    QPointer<QLabel> m_cancelRecordImageView;
};

/*
 * A translucent rounded panel shown while recording, holding a microphone image, a signal image
 * that setPeakPower() changes, a hidden cancel image and a hint label. startRecordingHUDAtView()
 * centres it on a view, and stopRecordCompled() hides it and schedules its deletion.
 */
#include "RecordHUD.h"

#include "KitImage.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

RecordHUD::RecordHUD(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recordHUD"));
    resize(kSide, kSide);
    setup();
}

void RecordHUD::setup()
{
    // Each part is made only when it is missing, so calling setup() again adds no second copy.
    if (!m_remindLabel) {
        m_remindLabel = new QLabel(QStringLiteral("松开手指,完成录音"), this);
        m_remindLabel->setGeometry(9, 114, 120, 21);
        QFont font = m_remindLabel->font();
        font.setPixelSize(13);
        m_remindLabel->setFont(font);
        m_remindLabel->setAlignment(Qt::AlignCenter);
        m_remindLabel->setStyleSheet(QStringLiteral("color: white; background: transparent; border-radius: 4px;"));
    }
    if (!m_microPhoneImageView) {
        m_microPhoneImageView = new QLabel(this);
        m_microPhoneImageView->setGeometry(27, 16, 62, 99);
        m_microPhoneImageView->setScaledContents(true);
        m_microPhoneImageView->setPixmap(KitImage::imageNamed(QStringLiteral("RecordingBkg")));
    }
    if (!m_recordingHUDImageView) {
        m_recordingHUDImageView = new QLabel(this);
        m_recordingHUDImageView->setObjectName(QStringLiteral("recordingHUDImageView"));
        m_recordingHUDImageView->setGeometry(90, 34, 18, 61);
        m_recordingHUDImageView->setScaledContents(true);
        m_imageName = QStringLiteral("RecordingSignal001");
        m_recordingHUDImageView->setPixmap(KitImage::imageNamed(m_imageName));
    }
    if (!m_cancelRecordImageView) {
        m_cancelRecordImageView = new QLabel(this);
        m_cancelRecordImageView->setGeometry(19, 7, 100, 100);
        m_cancelRecordImageView->setScaledContents(true);
        m_cancelRecordImageView->setPixmap(KitImage::imageNamed(QStringLiteral("RecordCancel")));
        m_cancelRecordImageView->hide();
    }
}

void RecordHUD::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, QColor(0, 0, 0, 128));
}

void RecordHUD::startRecordingHUDAtView(QWidget *view)
{
    if (view) {
        // Reparenting hides a widget, so the show() below is needed. The HUD is then centred: a
        // view 320 wide puts it at x (320 - width()) / 2.
        setParent(view);
        move((view->width() - width()) / 2, (view->height() - height()) / 2);
    }
    show();
    raise();
}

void RecordHUD::stopRecordCompled(std::function<void()> done)
{
    hide();
    // Deletion waits for the event loop, so `done` runs while the widget still exists, hidden.
    deleteLater();
    if (done)
        done();
}

QString RecordHUD::imageNameForPeakPower(double level)
{
    int digit = 1;
    // The level is read as a fraction. NaN or any value up to 0 gives image 1, and 1 or more gives
    // 8. In between, 0.5 gives ceil(4 - 1e-9) = 4, that is "RecordingSignal004"; the small
    // subtraction stops an exact multiple of 1/8 from rounding up a step.
    if (std::isnan(level) || level <= 0)
        digit = 1;
    else if (level >= 1)
        digit = 8;
    else
        digit = std::clamp(int(std::ceil(level * 8 - 1e-9)), 1, 8);
    return QStringLiteral("RecordingSignal00%1").arg(digit);
}

void RecordHUD::setPeakPower(double level)
{
    m_peakPower = level;
    m_imageName = imageNameForPeakPower(level);
    if (m_recordingHUDImageView)
        m_recordingHUDImageView->setPixmap(KitImage::imageNamed(m_imageName));
}

/*
 * Builds the update prompt's card, wires its two buttons and dims the area behind it. Both buttons
 * end in rememberChoice and then close, so the "do not show again" choice is saved whichever
 * button answers the prompt. goUpdate first opens the update address. resizeEvent keeps the card
 * centred and narrower than the view, and paintEvent paints the translucent backdrop over the
 * whole frame.
 */
#include "KZUpdateVersionView.h"

#include "KZURLOpener.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Texts of the page.
const QString kTitle = QStringLiteral("温馨提示：");
const QString kDoNotShowAgain = QStringLiteral("不再提示");
const QString kGoToStore = QStringLiteral("前往苹果商店");
const QString kLater = QStringLiteral("以后再说");
// The widest the card gets; a narrower view gets a card 40 px narrower than the view itself.
constexpr int kCardWidth = 270;
} // namespace

KZUpdateVersionView::KZUpdateVersionView(const QRect &frame, const QString &versionNumber, const QString &updateUrl,
                                         const QString &updateReason, bool isNeedDisplay, QWidget *parent)
    : QWidget(parent), m_versionNumber(versionNumber), m_updateUrl(updateUrl)
{
    setObjectName(QStringLiteral("updateVersionView"));
    setGeometry(frame);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("updateVersionCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#updateVersionCard { background: white; border-radius: 8px; }"));

    m_titleLabel = new QLabel(kTitle, m_card);
    m_titleLabel->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); font-size: 17px; font-weight: bold;"));
    m_reasonLabel = new QLabel(updateReason, m_card);
    m_reasonLabel->setWordWrap(true);
    m_reasonLabel->setStyleSheet(QStringLiteral("color: rgb(85, 85, 85); font-size: 14px;"));

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_reasonLabel);
    // The checkbox exists only when asked for; otherwise m_notDisplayBox stays null and
    // rememberChoice writes nothing.
    if (isNeedDisplay) {
        m_notDisplayBox = new QCheckBox(kDoNotShowAgain, m_card);
        m_notDisplayBox->setStyleSheet(QStringLiteral("color: rgb(102, 102, 102); font-size: 13px;"));
        layout->addWidget(m_notDisplayBox);
    }
    m_updateButton = new QPushButton(kGoToStore, m_card);
    m_laterButton = new QPushButton(kLater, m_card);
    const QString buttonStyle = QStringLiteral("QPushButton { border: none; border-radius: 4px; min-height: 34px; "
                                               "font-size: 15px; background: %1; color: %2; }");
    m_updateButton->setStyleSheet(buttonStyle.arg(QStringLiteral("rgb(0, 116, 225)"), QStringLiteral("white")));
    m_laterButton->setStyleSheet(
        buttonStyle.arg(QStringLiteral("rgb(238, 238, 238)"), QStringLiteral("rgb(51, 51, 51)")));
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    // Later is added first, so it sits to the left of the update button.
    buttons->addWidget(m_laterButton);
    buttons->addWidget(m_updateButton);
    layout->addLayout(buttons);

    connect(m_updateButton, &QPushButton::clicked, this, &KZUpdateVersionView::goUpdate);
    connect(m_laterButton, &QPushButton::clicked, this, &KZUpdateVersionView::later);
}

void KZUpdateVersionView::goUpdate()
{
    // The address is opened before the choice is saved and the view is closed.
    KZURLOpener::openURL(QUrl(m_updateUrl));
    rememberChoice();
    close();
}

void KZUpdateVersionView::later()
{
    rememberChoice();
    close();
}

void KZUpdateVersionView::rememberChoice()
{
    // Without the box, or with it unchecked, nothing is written to the defaults.
    if (!m_notDisplayBox || !m_notDisplayBox->isChecked())
        return;
    // The key names the version that the answer last offered.
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The key joins the fixed prefix with the version text currently stored under
    // kUpdateVersionKey, not m_versionNumber: a stored "2.1" gives
    // "updateVersionViewNotDisplay2.1".
    defaults.setBool(true, QLatin1String(kNotDisplayKey) + defaults.stringForKey(QLatin1String(kUpdateVersionKey)));
    defaults.synchronize();
}

void KZUpdateVersionView::close()
{
    hide();
    // Deletion is deferred because close runs inside a button's clicked signal, and that button is
    // a child of this view.
    deleteLater();
}

void KZUpdateVersionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // For a 320 px view the card is 270 px wide at x = 25; for a 300 px view it shrinks to 260 px
    // at x = 20.
    const int width = qMin(kCardWidth, this->width() - 40);
    m_card->setFixedWidth(width);
    // adjustSize sets the height the wrapped reason needs at the new width, and that height is
    // then used to centre the card vertically.
    m_card->adjustSize();
    m_card->move((this->width() - width) / 2, (height() - m_card->height()) / 2);
}

void KZUpdateVersionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black at alpha 110 of 255 dims everything under the prompt outside the card.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

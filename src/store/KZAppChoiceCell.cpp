/*
 * Builds one chooser row at the main window's width and the layout's row height, then shows an app
 * record in it. The layout places the check mark and the separator; the other subviews sit at
 * fixed spots. setApp fills the name, a two-line description and the icon, setChecked shows the
 * tick, and setUIColorForTheme colours the cell and loads its images.
 */
#include "KZAppChoiceCell.h"

#include "KZAppIconView.h"
#include "KitFont.h"
#include "KitPalette.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QLabel>

namespace {

using KitFont::helvetica;

} // namespace

KZAppChoiceCell::KZAppChoiceCell(const Layout &layout, QWidget *parent) : QWidget(parent)
{
    const int w = MainWindow::kWidth;
    resize(w, layout.rowHeight);
    setAutoFillBackground(true);

    // Created first, so it lies under every later subview; it stays hidden here.
    m_selectedBackground = new QWidget(this);
    m_selectedBackground->setGeometry(rect());
    m_selectedBackground->setAutoFillBackground(true);
    m_selectedBackground->hide();

    m_icon = new KZAppIconView(this);
    m_icon->setGeometry(16, 12, 49, 49);
    m_icon->setCornerRadius(8);

    m_check = new QLabel(this);
    m_check->setObjectName(QStringLiteral("checkMark"));
    m_check->setGeometry(layout.checkFrame);
    m_check->setScaledContents(true);
    m_check->hide();

    m_name = new QLabel(this);
    m_name->setGeometry(76, 10, 230, 21);
    m_name->setFont(helvetica(14));
    m_name->setAttribute(Qt::WA_TranslucentBackground);

    m_description = new QLabel(this);
    m_description->setGeometry(76, 30, 230, 36);
    m_description->setFont(helvetica(12));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setAttribute(Qt::WA_TranslucentBackground);

    m_line = new QLabel(this);
    m_line->setGeometry(10, layout.lineY, w - 20, 1);
    m_line->setScaledContents(true);

    // Runs last because it touches every subview built above.
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZAppChoiceCell::setApp(const KZAppModel &app)
{
    m_appId = app.appId;
    m_name->setText(app.appName);
    // Two lines at most, cut at the tail.
    const QFontMetrics metrics(m_description->font());
    QString text = app.appDescription;
    // The room is two label widths less one average character. E.g. a 230 px label with a 6 px
    // average gives 454 px, and longer text is cut to that with an ellipsis before word wrap
    // splits it.
    const int room = m_description->width() * 2 - metrics.averageCharWidth();
    if (metrics.horizontalAdvance(text) > room)
        text = metrics.elidedText(text, Qt::ElideRight, room);
    m_description->setText(text);
    m_icon->setAppIconWithAppId(app.appId, app.appIcon);
}

void KZAppChoiceCell::setChecked(bool checked)
{
    m_check->setVisible(checked);
    // The check frame can overlap the icon, as AllAppViewCell's (52, 8) frame does, so the mark is
    // raised above it.
    m_check->raise();
}

bool KZAppChoiceCell::isChecked() const
{
    // Reads the mark's own visibility relative to the cell, so the result holds even while the
    // cell itself is hidden.
    return m_check->isVisibleTo(this);
}

void KZAppChoiceCell::setUIColorForTheme(const QString &theme)
{
    const bool green = theme == QLatin1String(ThemeManager::kNetGreen);
    KitPalette::setColour(this, QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    KitPalette::setColour(m_selectedBackground, QPalette::Window,
                          green ? QColor(202, 232, 234) : QColor(244, 244, 244));
    KitPalette::setColour(m_name, QPalette::WindowText, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    KitPalette::setColour(m_description, QPalette::WindowText, green ? QColor(85, 166, 169) : QColor(Qt::lightGray));
    ThemeManager &themes = ThemeManager::sharedInstance();
    m_check->setPixmap(themes.imageWithImageName(QStringLiteral("setting_appLinkShake")));
    m_line->setPixmap(themes.imageWithImageName(QStringLiteral("common_line")));
}

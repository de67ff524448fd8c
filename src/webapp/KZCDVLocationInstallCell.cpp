/*
 * Builds one row of the file lists: a hidden selection background covering the row, an icon, a
 * name label, a detail label and a separator line. Colours are chosen once at construction,
 * depending on whether the theme is the net-green one. setEntry fills the row for each entry and
 * resets the name font each time, because rows are reused.
 */
#include "KZCDVLocationInstallCell.h"

#include "KitFont.h"
#include "KitImage.h"
#include "KitPalette.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QDateTime>
#include <QFileInfo>

KZCDVLocationInstallCell::KZCDVLocationInstallCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myCell"));
    // The row is sized first, so the selection view below takes the full row from rect().
    resize(MainWindow::kWidth, kRowHeight);
    ThemeManager &themes = ThemeManager::sharedInstance();
    const bool green = themes.theme() == QLatin1String(ThemeManager::kNetGreen);

    m_selectedView = new QWidget(this);
    m_selectedView->setObjectName(QStringLiteral("selectedView"));
    m_selectedView->setGeometry(rect());
    m_selectedView->setAutoFillBackground(true);
    KitPalette::setColour(m_selectedView, QPalette::Window, green ? QColor(202, 232, 234) : QColor(244, 244, 244));
    // Starts hidden; it only serves as the selected-state background.
    m_selectedView->hide();

    m_offineImage = new QLabel(this);
    m_offineImage->setObjectName(QStringLiteral("offineImage"));
    m_offineImage->setGeometry(16, 8, 55, 55);
    m_offineImage->setScaledContents(true);

    m_fileNameLable = new QLabel(this);
    m_fileNameLable->setObjectName(QStringLiteral("fileNameLable"));
    m_fileNameLable->setGeometry(76, 10, 244, 21);
    QFont nameFont = KitFont::helvetica(14);
    m_fileNameLable->setFont(nameFont);

    m_detailedLable = new QLabel(this);
    m_detailedLable->setObjectName(QStringLiteral("detailedLable"));
    m_detailedLable->setGeometry(76, 30, 244, 36);
    QFont detailFont = KitFont::helvetica(12);
    m_detailedLable->setFont(detailFont);
    m_detailedLable->setWordWrap(true);
    m_detailedLable->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_lineImg = new QLabel(this);
    m_lineImg->setObjectName(QStringLiteral("lineImg"));
    m_lineImg->setGeometry(10, 72, 300, 1);
    m_lineImg->setScaledContents(true);
    m_lineImg->setPixmap(themes.imageWithImageName(QStringLiteral("common_line")));

    setAutoFillBackground(true);
    KitPalette::setColour(this, QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    KitPalette::setColour(m_fileNameLable, QPalette::WindowText, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    KitPalette::setColour(m_detailedLable, QPalette::WindowText, green ? QColor(85, 166, 169) : QColor(Qt::lightGray));
}

void KZCDVLocationInstallCell::setEntry(const QString &name, const QString &fullPath)
{
    m_offineImage->setPixmap(KitImage::imageNamed(QStringLiteral("fileIcon.png")));
    // The name shrinks to fit its width only while it still reads well;
    // beyond that its middle gives way, so that its end (the file's type)
    // stays, and it keeps the row's margin on the right.
    QFont font = m_fileNameLable->font();
    // Starts from the full size on every call, because a reused row may still carry a smaller font
    // from its previous entry.
    int size = kNamePixelSize;
    font.setPixelSize(size);
    // With the 244 px label and the 16 px margin, the room is 228 px.
    const int room = m_fileNameLable->width() - kNameRightMargin;
    // Shrinks one pixel at a time, at most from 14 down to 12. A name that measures 240 px at 14
    // px is tried at 13, then at 12 if still too wide.
    while (size > kSmallestNamePixelSize && QFontMetrics(font).horizontalAdvance(name) > room)
        font.setPixelSize(--size);
    m_fileNameLable->setFont(font);
    // Whatever still exceeds the room at 12 px loses its middle, so its start and end stay
    // visible.
    m_fileNameLable->setText(QFontMetrics(font).elidedText(name, Qt::ElideMiddle, room));
    // The tooltip keeps the full name whenever the label is elided.
    m_fileNameLable->setToolTip(name);
    m_detailedLable->setText(detailText(QFileInfo(fullPath)));
}

QString KZCDVLocationInstallCell::detailText(const QFileInfo &file)
{
    // Size and date, as a file list shows them: the machine's folders are
    // nobody's business and ran off the row.
    const QString date = file.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Folders have no size, so only the date is shown.
    if (file.isDir())
        return date;
    const qint64 bytes = file.size();
    QString size;
    // 500 bytes shows "500 B", 12800 shows "12.5 KB" and 3145728 shows "3.0 MB", all with one
    // decimal above bytes.
    if (bytes < 1024)
        size = QStringLiteral("%1 B").arg(bytes);
    else if (bytes < 1024 * 1024)
        size = QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
    else
        size = QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    // An invalid modification time gives an empty date, and then only the size is shown.
    return date.isEmpty() ? size : size + QStringLiteral("  ") + date;
}

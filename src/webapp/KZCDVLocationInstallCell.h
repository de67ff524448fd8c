#pragma once

#include <QFileInfo>
#include <QLabel>
#include <QWidget>

// A row of the file lists of the web apps' plug-ins: the file icon, the name
// (the path below the listed folder), its size and date under it and a thin line;
// colours by the theme when the cell is made. Reused as rows scroll.
class KZCDVLocationInstallCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 73;
    // The name's size, the least it shrinks to, and the room it leaves at
    // the row's right end (as the icon's on the left).
    static constexpr int kNamePixelSize = 14;
    static constexpr int kSmallestNamePixelSize = 12;
    static constexpr int kNameRightMargin = 16;

    explicit KZCDVLocationInstallCell(QWidget *parent = nullptr);

    void setEntry(const QString &name, const QString &fullPath);
    // "12.5 KB  2026-12-14 09:30"; a folder shows its date only.
    static QString detailText(const QFileInfo &file);

    QLabel *offineImage() const { return m_offineImage; }
    QLabel *fileNameLable() const { return m_fileNameLable; }
    QLabel *detailedLable() const { return m_detailedLable; }
    QLabel *lineImg() const { return m_lineImg; }
    QWidget *selectedView() const { return m_selectedView; }

private:
    QLabel *m_offineImage;
    QLabel *m_fileNameLable;
    QLabel *m_detailedLable;
    QLabel *m_lineImg;
    QWidget *m_selectedView;
};

// The same row in the local file picker.
class KZCDVSelectMusicCell : public KZCDVLocationInstallCell {
    Q_OBJECT
public:
    using KZCDVLocationInstallCell::KZCDVLocationInstallCell;
};

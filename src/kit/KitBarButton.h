#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>

#include <functional>

class ViewController;

// A navigation-bar button that draws its own backgrounds and title colours
// per state, as the phone kit's custom buttons do.
class KitBarButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    static constexpr int kHeight = 25;
    // Helvetica at 14 pixels.
    static QFont barButtonFont();
    // A button of that width and the bar's height that calls the function
    // while the page lives.
    static KitBarButton *make(ViewController *page, std::function<void()> function, int width);
    // A left item with the title, right-aligned, on the stretched image.
    static void drawBackBarBtnItem(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                   const QPixmap &bgImage);

    QPixmap normalBackground;
    QPixmap highlightedBackground; // also when selected
    QPixmap image;                 // centred over the background
    QColor normalTitle = Qt::white;
    QColor highlightedTitle = Qt::white;
    QColor selectedTitle = Qt::white;
    Qt::Alignment titleAlignment = Qt::AlignCenter;
    // Caps of a stretched background; negative: scaled whole.
    int leftCap = -1;
    int topCap = -1;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void drawBackground(QPainter &painter, const QPixmap &pixmap);
};

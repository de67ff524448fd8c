#pragma once

#include <QWidget>

// Page dots drawn with two images: a short dot of 3 points per page and a
// long one of 22 points for the current page, 5 points apart, centred.
class KZMainPageControl : public QWidget {
    Q_OBJECT
public:
    explicit KZMainPageControl(const QRect &frame = {}, QWidget *parent = nullptr);

    qint64 numberOfPages() const { return m_numberOfPages; }
    // Stores the count only; the dots change at the next redraw.
    void setNumberOfPages(qint64 pages) { m_numberOfPages = pages; }
    qint64 currentPage() const { return m_currentPage; }
    void setCurrentPage(qint64 page);

    // Lays the dots out again now.
    void redraw();
    // The dots' frames, in order (tests).
    QList<QRectF> dotFrames() const { return m_dotFrames; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qint64 m_numberOfPages = 0;
    qint64 m_currentPage = 0;
    QList<QRectF> m_dotFrames;
    QList<bool> m_longDots;
};

#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

// Page dots of the guide and of the start-up advertisement: one 7 x 7 dot per
// page, the current one marked. A tap left or right of the middle steps one
// page and emits valueChanged().
class GrayPageControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotSide = 7;

    explicit GrayPageControl(QWidget *parent = nullptr);

    int numberOfPages() const { return m_numberOfPages; }
    void setNumberOfPages(int pages);
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);

    // Dot images; without them the dots are drawn from the bundle's own.
    QPixmap normalImage() const { return m_normalImage; }
    void setNormalImage(const QPixmap &image) { m_normalImage = image; }
    QPixmap selectImage() const { return m_selectImage; }
    void setSelectImage(const QPixmap &image) { m_selectImage = image; }

    // The dots, in page order.
    QList<QWidget *> dots() const;
    void upDateDots();
    void updateDotsIos7();
    void upDateDotsIos6();

signals:
    void valueChanged();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutDots();

    int m_numberOfPages = 0;
    int m_currentPage = 0;
    QPixmap m_normalImage;
    QPixmap m_selectImage;
};

#pragma once

#include "KZAreaModel.h"
#include "KZPickerView.h"

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

class ProgressHud;
class QLabel;
class QVariantAnimation;
class ViewController;

// A horizontally paged scroll view: its content is dragged with the mouse,
// may be pulled a little past either end, and settles on a whole page when
// let go. didScroll() follows every change of the offset.
class PagingScrollView : public QWidget {
    Q_OBJECT
public:
    explicit PagingScrollView(QWidget *parent = nullptr);

    // Pages are children of the content view, placed by their owner.
    QWidget *contentView() const { return m_content; }
    QSize contentSize() const { return m_contentSize; }
    void setContentSize(const QSize &size);
    int contentOffset() const { return m_offset; }
    void setContentOffset(int x, bool animated = false);

signals:
    void didScroll();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int maxOffset() const;
    void settle(int dragged);

    QWidget *m_content = nullptr;
    QSize m_contentSize;
    int m_offset = 0;
    bool m_dragging = false;
    int m_pressX = 0;
    int m_pressOffset = 0;
    QVariantAnimation *m_settle = nullptr;
};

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

// The "立即体验" button: title colours and a stretched background per state.
class GuideButton : public QAbstractButton {
    Q_OBJECT
public:
    enum State { Normal, Highlighted, Selected };

    explicit GuideButton(QWidget *parent = nullptr);

    void setTitleColor(const QColor &color, State state);
    QColor titleColor(State state) const { return m_titleColors[state]; }
    void setBackgroundImage(const QPixmap &image, State state);
    QPixmap backgroundImage(State state) const { return m_backgrounds[state]; }
    State state() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_titleColors[3];
    QPixmap m_backgrounds[3];
};

// The first-launch guide: two welcome pictures to swipe through, the second
// with "立即体验", which leads on to the province choice at start-up or only
// closes the guide when it is shown inside a page (the about page).
class GuideView : public QWidget, public KZPickerDelegate {
    Q_OBJECT
public:
    static constexpr int kExperienceBtnTag = 100;
    static constexpr const char *kRemoveGuideViewNotification = "removeGuideView";

    GuideView(const QRect &frame, bool isSelect, QWidget *parent = nullptr);
    ~GuideView() override;

    // The pixel size of the main screen's display mode; tests may pretend
    // another one (an empty size goes back to the real one).
    static QSize mainScreenPixelSize();
    static void setMainScreenPixelSize(const QSize &pixels);

    bool isSelectNode() const { return m_isSelectNode; }
    ViewController *viewController() const { return m_viewController; }
    void setViewController(ViewController *page) { m_viewController = page; }

    PagingScrollView *scrollView() const { return m_scrollView; }
    GrayPageControl *pageController() const { return m_pageController; }
    KZPickerView *pickerView() const { return m_pickerView; }
    GuideButton *experienceBtn() const { return m_experienceBtn; }
    // The two pictures and the bundle images they show.
    QList<QLabel *> pictures() const { return m_pictures; }
    QStringList pictureNames() const { return m_pictureNames; }

    void btnClick();
    void pageChanged();
    void scrollViewDidScroll();
    void getProCodeListRequest();
    void changePickerData(const std::optional<KZAreaModel> &area) override;
    void getAccountListRequest();
    void removeGuideView();
    void setUIColorForTheme(const QString &theme);

private:
    void showPicker();
    void closeAfterNodeChoice();
    void showBusy();
    void hideBusy();

    bool m_isSelectNode;
    bool m_removing = false;
    QPointer<ViewController> m_viewController;
    PagingScrollView *m_scrollView = nullptr;
    GrayPageControl *m_pageController = nullptr;
    QPointer<KZPickerView> m_pickerView;
    GuideButton *m_experienceBtn = nullptr;
    QList<QLabel *> m_pictures;
    QStringList m_pictureNames;
    QPointer<ProgressHud> m_hud;
};

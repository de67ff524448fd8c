#pragma once

#include "GrayPageControl.h"
#include "KZAreaModel.h"
#include "KZPickerView.h"
#include "PagingScrollView.h"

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

    GuideView(const QRect &frame, bool isSelect, QWidget *parent = nullptr);
    ~GuideView() override;

    // The pixel size of the main screen's display mode; tests may pretend
    // another one (an empty size goes back to the real one).
    // The guide's picture n (from 1) for this screen.
    static QString pictureName(int n);
    static QSize mainScreenPixelSize();
    static void setMainScreenPixelSize(const QSize &pixels);

    bool isSelectNode() const { return m_isSelectNode; }
    ViewController *viewController() const { return m_viewController; }
    void setViewController(ViewController *page) { m_viewController = page; }

    PagingScrollView *scrollView() const { return m_scrollView; }
    GrayPageControl *pageController() const { return m_pageController; }
    KZPickerView *pickerView() const { return m_pickerView; }
    GuideButton *experienceBtn() const { return m_experienceBtn; }
    // The two pictures and the bundle images they show. The second has its
    // image once the guide has been painted or scrolled, or on loadPictures().
    QList<QLabel *> pictures() const { return m_pictures; }
    void loadPictures();
    QStringList pictureNames() const { return m_pictureNames; }

    void btnClick();
    void pageChanged();
    void scrollViewDidScroll();
    void getProCodeListRequest();
    void changePickerData(const std::optional<KZAreaModel> &area) override;
    void getAccountListRequest();
    void removeGuideView();
    void setUIColorForTheme(const QString &theme);

protected:
    bool event(QEvent *event) override;

private:
    void loadPicture(int index);
    void showPicker();
    void closeAfterNodeChoice();
    void showBusy();
    void hideBusy();

    bool m_isSelectNode;
    bool m_removing = false;
    bool m_picturesQueued = false;
    QPointer<ViewController> m_viewController;
    PagingScrollView *m_scrollView = nullptr;
    GrayPageControl *m_pageController = nullptr;
    QPointer<KZPickerView> m_pickerView;
    GuideButton *m_experienceBtn = nullptr;
    QList<QLabel *> m_pictures;
    QStringList m_pictureNames;
    QPointer<ProgressHud> m_hud;
};

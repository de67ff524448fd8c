#pragma once

#include "GrayPageControl.h"
#include "KZAppModel.h"
#include "KZBaseViewController.h"
#include "KZExpressAppModel.h"
#include "KZExpressStripView.h"
#include "LeftLoginButton.h"
#include "PagingScrollView.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

// The portal page, root of the first tab: a banner carousel that turns by
// itself, the user's quick-launch strip closed by "更多", three promotion
// tiles, the sign-in button and the message-centre button. It shows the
// session's sign-in state, runs the automatic login at start-up and reloads
// the strip on login, app-centre, update and install events. Main thread.
//
// A tab rebuild makes a new portal; the shell discards the old one (timer
// stopped, observers removed) so that an event is handled once.
class KZPortalViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kNotFirstUseFlag = "NotFirstUseFlag";
    static constexpr int kCarouselMilliseconds = 5000;
    static constexpr int kPictureCount = 4;

    explicit KZPortalViewController(QWidget *parent = nullptr);
    ~KZPortalViewController() override;

    // Scales the carousel's 5.0 s (tests); 1.0 is real time. Read when a
    // portal builds its timer.
    static void setTimeScale(double scale);
    static double timeScale();

    // Stops the timer and every observer: the page answers nothing more.
    void discard();
    bool isDiscarded() const { return m_discarded; }

    // ---- page and carousel ----
    void initUI();
    void configNavigationItem();
    void reloadFrame();
    void turnPage();
    void runTimePage();
    void scrollViewDidScroll();
    void scrollViewDidEndDecelerating();
    void gotoBannerA();
    void gotoBannerB();
    void gotoBannerC();
    void loginBtnClip();
    void rihghtBarBtnClick();
    void themeDidChanged(const QString &theme);
    void setUIColorForTheme(const QString &theme);

    // ---- quick-launch strip ----
    void initData();
    void getDesktopInfoRequest();
    void reloadFromTable();
    void update_appSQlist();
    void updateapp();
    static bool judgeIsHasUpdateMsgBy(const QString &appId);
    // ceil((m + 1) / 4) x 4 for m rows.
    int numberOfItems() const;
    void didSelectItemAtIndex(int index);
    // The update question's answer: 0 "下次再说", 1 "立即更新".
    void alertViewClickedButtonAtIndex(int tag, int buttonIndex);

    // ---- sign-in state ----
    void autoLoginRequest();
    // loginName: what the user logs in with, when the request knows it.
    void autoLoginNetworkRequest(const QJsonObject &parameters, const QString &path, const QString &loginName = {});
    void loginSuccess();
    void logoffSuccess();
    void WeiBoLoginTypeLogOut();
    void headChangeSuccess();
    void refreshHeadIconRequest();

    // What the page shows (tests and screenshots).
    QScrollArea *allScrollView() const { return m_allScrollView; }
    PagingScrollView *advertisingScroll() const { return m_advertisingScroll; }
    GrayPageControl *advertisingPage() const { return m_advertisingPage; }
    QStringList slideImages() const { return m_slideImages; }
    KZExpressStripView *expressCollectionView() const { return m_expressCollectionView; }
    QWidget *bannerView() const { return m_bannerView; }
    LeftLoginButton *leftNavBtn() const { return m_leftNavBtn; }
    QList<KZExpressAppModel> expressAppData() const { return m_expressAppData; }
    std::optional<KZExpressAppModel> selectedModle() const { return m_selectedModle; }
    QTimer *carouselTimer() const { return m_timer; }
    // The owner of the strip: the session's name code, else "guest".
    static QString stripOwner();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void observe();
    // The cells' contents: the rows, "更多", then blanks to the end of the row.
    QList<std::optional<KZExpressAppModel>> stripItems() const;
    void layoutCarousel();
    void pushPage(ViewController *page, bool animated);
    void openRow(const KZExpressAppModel &row);
    void openDetails(const KZAppModel &model);
    void askForUpdate();
    // The name and picture the stored login values give; the phone login's
    // or the provider's.
    void showSignedIn(bool phoneLogin, const QByteArray &picture);
    void applyHeadIcon(const QByteArray &picture);

    QPointer<QScrollArea> m_allScrollView;
    QPointer<QWidget> m_content;
    QPointer<PagingScrollView> m_advertisingScroll;
    QStringList m_slideImages;
    QPointer<GrayPageControl> m_advertisingPage;
    QList<KZExpressAppModel> m_expressAppData;
    QPointer<KZExpressStripView> m_expressCollectionView;
    QPointer<QWidget> m_bannerView;
    QPointer<LeftLoginButton> m_leftNavBtn;
    std::optional<KZExpressAppModel> m_selectedModle;
    QPointer<QTimer> m_timer;
    bool m_discarded = false;
    // The busy notice of an automatic login still waiting for its answer.
    bool m_autoLoginRunning = false;
    quint64 m_headIconGeneration = 0;
};

#pragma once

#include "BusyOverlay.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

class GrayPageControl;
class PagingScrollView;
class ProgressHud;
class QLabel;

// The start-up advertisement over the window: the pages that the platform
// names, paged sideways with dots. It takes itself away 2 s after it was
// made, at once when the platform names nothing, and when the user pulls
// past the last page.
class KZAdView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShowTime{2000};
    static constexpr int kFadeMilliseconds = 500;
    // How far past the last page a pull closes the view.
    static constexpr int kPullToClose = 20;
    static constexpr const char *kNetworkUnavailableText = "抱歉，当前没有网络。";

    // Runs work once after the delay unless the context has gone. Tests put
    // in their own to fire the close timer when they choose.
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> work)>;
    static void setScheduler(Scheduler scheduler);

    explicit KZAdView(const QRect &frame, QWidget *parent = nullptr);
    ~KZAdView() override;

    unsigned adNum() const { return m_adNum; }
    PagingScrollView *scrollView() const { return m_scrollView; }
    GrayPageControl *pageControl() const { return m_pageControl; }
    ProgressHud *progressHUD() const { return m_progressHUD.hud(); }
    // The pages shown and the bundle images they were asked for.
    QList<QLabel *> pages() const { return m_pages; }
    QStringList pageNames() const { return m_pageNames; }
    bool isRemoving() const { return m_removing; }

    void showView();
    void getAdRequest();
    void removeView();
    void pageChanged();
    void scrollViewDidScroll();

    void showMBHudAndWithMsg(const QString &message = {});
    void stopMBHudAndWithMsg(const QString &message = {});
    void showMBHudForNetWorkUnavailable();
    void hideProgress();

private:
    void showPages(const QStringList &names);

    unsigned m_adNum = 1;
    PagingScrollView *m_scrollView = nullptr;
    GrayPageControl *m_pageControl = nullptr;
    BusyOverlay m_progressHUD{this, true};
    QList<QLabel *> m_pages;
    QStringList m_pageNames;
    bool m_removing = false;
};

#pragma once

#include "KZGuideViewController.h"
#include "KZLocationFunctions.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppDelegate;
class KZWindow;
class ViewController;

// The start in its fixed order, and what it shows and asks before the tab
// interface: the guide or the advertisement over the window, the province
// list (and, with a single province, its node) and the device's position.
// Owned by the application delegate; main thread.
class KZLaunchFlow : public QObject {
    Q_OBJECT
public:
    // The application window, made on first use.
    using WindowSource = std::function<KZWindow *()>;

    explicit KZLaunchFlow(WindowSource window, QObject *parent = nullptr);

    // The launch, step by step through the delegate's operations. A first
    // start shows the guide at once and runs the rest once that frame is out.
    void start(AppDelegate &app);

    // The guide over the page (or, without one, over an empty root page).
    void goGuideView(bool isSelect, ViewController *viewController);
    void goAdView();
    GuideView *guideView() const { return m_guide; }

    // "node/getPro.do"; with one province, its city marked chosen and its
    // node directory asked for.
    static void getProCodeListRequest();
    // One position fix into the session; without a source the session
    // notes that the position must be sent later. Asked for once the window
    // has painted: the position source (Qt Positioning and its plug-ins)
    // is no part of the first frame.
    void getLocationInfo();

private:
    // The launch from its local state on; `guideShown` when a first start
    // has put the guide up already.
    void finish(AppDelegate &app, bool guideShown);
    void startLocation();
    void locationUpdated(const KZLocationFix &fix);
    void locationFailed(const QString &error);

    const WindowSource m_window;
    QPointer<GuideView> m_guide;
    QPointer<QObject> m_locationManager;
    bool m_windowPainted = false;
};

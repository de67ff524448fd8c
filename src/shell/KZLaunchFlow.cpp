#include "KZLaunchFlow.h"

#include "GlobalData.h"
#include "KZAdView.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZWindow.h"
#include "Logging.h"
#include "NavigationController.h"
#include "ViewController.h"

#include <QApplication>
#include <QEvent>
#include <QJsonObject>
#include <QPalette>
#include <QTimer>

namespace {

// Calls `then` once, after the first paint of anything in the window and the
// calls already queued behind it (the frame is on the screen by then), or
// after a while when the window does not paint (hidden, minimised).
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *window, QObject *context, std::function<void()> then)
        : QObject(context), m_window(window), m_then(std::move(then))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(kLongestWaitMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            auto *widget = qobject_cast<QWidget *>(watched);
            m_painted = widget && widget->window() == m_window;
            // Two turns: behind whatever the paint itself queued.
            if (m_painted)
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        QMetaObject::invokeMethod(
                            this, [this] { fire(); }, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
        }
        return false;
    }

private:
    static constexpr int kLongestWaitMs = 2000;

    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        qApp->removeEventFilter(this);
        m_then();
        deleteLater();
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_then;
    bool m_painted = false;
    bool m_fired = false;
};

} // namespace

KZLaunchFlow::KZLaunchFlow(WindowSource window, QObject *parent) : QObject(parent), m_window(std::move(window)) {}

void KZLaunchFlow::goGuideView(bool isSelect, ViewController *viewController)
{
    KZWindow *window = m_window();
    auto *guide = new GuideView(window->rect(), isSelect);
    guide->setAutoFillBackground(true);
    QPalette palette = guide->palette();
    palette.setColor(QPalette::Window, Qt::white);
    guide->setPalette(palette);
    if (viewController) {
        guide->setViewController(viewController);
        if (NavigationController *navigation = viewController->navigationController())
            navigation->setNavigationBarHidden(true);
        guide->setParent(viewController->view());
    } else {
        window->setRootViewController(new ViewController());
        guide->setParent(window);
    }
    guide->show();
    guide->raise();
    m_guide = guide;
}

void KZLaunchFlow::goAdView()
{
    KZWindow *window = m_window();
    auto *ad = new KZAdView(window->rect(), window);
    ad->setAutoFillBackground(true);
    QPalette palette = ad->palette();
    palette.setColor(QPalette::Window, Qt::white);
    ad->setPalette(palette);
    ad->show();
    ad->raise();
    // The lock screens stay above it.
    window->restack();
}

void KZLaunchFlow::getProCodeListRequest()
{
    KZHttpRequest::getProCodeListWithBlock(
        [](const std::optional<QList<KZAreaModel>> &, const KZCompletionInfo &, bool ok) {
            if (!ok)
                return;
            const QList<KZAreaModel> provinces = KZAreaOperations::queryAllProData();
            if (provinces.size() != 1)
                return;
            QList<KZAreaModel> rows = KZAreaOperations::queryAllCityData(provinces.first().proCode);
            if (rows.isEmpty())
                return;
            std::optional<KZAreaModel> pick;
            for (const KZAreaModel &row : rows) {
                if (row.isSelected == 1) {
                    pick = row;
                    break;
                }
            }
            if (!pick) {
                pick = rows.first();
                pick->isSelected = 1;
                KZAreaOperations::resetAreaState();
                KZAreaOperations::updateAreaState(*pick);
            }
            KZHttpRequest::getNodeServerWithBlock({}, QStringLiteral("node/getCompany.do"),
                                                  QJsonObject{{QStringLiteral("proCode"), pick->proCode}});
        },
        QStringLiteral("node/getPro.do"), std::nullopt);
}

void KZLaunchFlow::getLocationInfo()
{
    if (m_windowPainted)
        return startLocation();
    new AfterFirstPaint(m_window(), this, [this] {
        m_windowPainted = true;
        startLocation();
    });
}

void KZLaunchFlow::startLocation()
{
    GlobalData &state = GlobalData::shareInstance();
    const KZLocationFunctions *location = KZLocation::functions();
    if (!m_locationManager && location) {
        QObject *source = location->createDefaultSource(this);
        if (source && location->watch(
                          source, this, [this](const KZLocationFix &fix) { locationUpdated(fix); },
                          [this](int error) { locationFailed(QStringLiteral("position source error %1").arg(error)); }))
            m_locationManager = source;
        else
            delete source;
    }
    if (!m_locationManager) {
        state.isNeedSendLocation = true;
        KZLOG_INFO("{}", "请开启定位功能！");
        return;
    }
    location->startUpdates(m_locationManager);
}

void KZLaunchFlow::locationUpdated(const KZLocationFix &fix)
{
    GlobalData &state = GlobalData::shareInstance();
    KZLOG_INFO("纬度:{}", fix.latitude);
    KZLOG_INFO("经度:{}", fix.longitude);
    state.latitude = float(fix.latitude);
    state.longitude = float(fix.longitude);
    state.isNeedSendLocation = state.latitude == 0 && state.longitude == 0;
    if (m_locationManager)
        KZLocation::functions()->stopUpdates(m_locationManager);
}

void KZLaunchFlow::locationFailed(const QString &error)
{
    GlobalData::shareInstance().isNeedSendLocation = true;
    KZLOG_INFO("locationManager error:{}", error);
}

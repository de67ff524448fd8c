#include "KZLaunchFlow.h"

#include "GlobalData.h"
#include "KZAdView.h"
#include "KZAfterFirstFrame.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZWindow.h"
#include "Logging.h"
#include "NavigationController.h"
#include "ViewController.h"

#include <QJsonObject>
#include <QPalette>

namespace {
// A window that does not paint (hidden, minimised) still has the position
// asked for, a while later.
constexpr std::chrono::milliseconds kLocationWaitsForAFrame{2000};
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
    QWidget *window = m_window();
    if (m_windowPainted || !window)
        return startLocation();
    // The position module and its plug-ins load behind the first frame.
    QPointer<KZLaunchFlow> self(this);
    runAfterFirstFrame(
        window,
        [self] {
            if (!self)
                return;
            self->m_windowPainted = true;
            self->startLocation();
        },
        kLocationWaitsForAFrame);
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

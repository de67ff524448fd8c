#include "KZLaunchFlow.h"

#include "GlobalData.h"
#include "KZAdView.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZWindow.h"
#include "Logging.h"
#include "NavigationController.h"
#include "ViewController.h"

#include <QGeoPositionInfoSource>
#include <QJsonObject>
#include <QPalette>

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
    GlobalData &state = GlobalData::shareInstance();
    if (!m_locationManager) {
        m_locationManager = QGeoPositionInfoSource::createDefaultSource(this);
        if (m_locationManager) {
            connect(m_locationManager, &QGeoPositionInfoSource::positionUpdated, this, &KZLaunchFlow::locationUpdated);
            connect(m_locationManager, &QGeoPositionInfoSource::errorOccurred, this,
                    [this](QGeoPositionInfoSource::Error error) {
                        locationFailed(QStringLiteral("position source error %1").arg(int(error)));
                    });
        }
    }
    if (!m_locationManager) {
        state.isNeedSendLocation = true;
        KZLOG_INFO("{}", "请开启定位功能！");
        return;
    }
    m_locationManager->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    m_locationManager->startUpdates();
}

void KZLaunchFlow::locationUpdated(const QGeoPositionInfo &info)
{
    GlobalData &state = GlobalData::shareInstance();
    const QGeoCoordinate coordinate = info.coordinate();
    KZLOG_INFO("纬度:{}", coordinate.latitude());
    KZLOG_INFO("经度:{}", coordinate.longitude());
    state.latitude = float(coordinate.latitude());
    state.longitude = float(coordinate.longitude());
    state.isNeedSendLocation = state.latitude == 0 && state.longitude == 0;
    if (m_locationManager)
        m_locationManager->stopUpdates();
}

void KZLaunchFlow::locationFailed(const QString &error)
{
    GlobalData::shareInstance().isNeedSendLocation = true;
    KZLOG_INFO("locationManager error:{}", error);
}

#include "KZGuideViewController.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"
#include "StringUtility.h"

#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

KZGuideViewController::KZGuideViewController(bool isSelect, QWidget *parent)
    : ViewController(parent), m_isSelect(isSelect)
{
    setObjectName(QStringLiteral("guidePage"));
}

void KZGuideViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 48, 24, 40);
    layout->setSpacing(12);
    auto *welcome = new QLabel(QStringLiteral("欢迎使用"), this);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); font-size: 24px; font-weight: bold;"));
    layout->addWidget(welcome);

    m_provinceList = new QListWidget(this);
    m_provinceList->setObjectName(QStringLiteral("provinceList"));
    m_provinceList->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid rgb(221, 221, 221); "
                                                 "border-radius: 4px; font-size: 15px; color: rgb(51, 51, 51); }"
                                                 "QListWidget::item { padding: 6px; }"
                                                 "QListWidget::item:selected { background: rgb(227, 238, 251); "
                                                 "color: rgb(0, 116, 225); }"));
    if (m_isSelect) {
        auto *hint = new QLabel(QStringLiteral("请选择您所在的省份"), this);
        hint->setAlignment(Qt::AlignCenter);
        hint->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153); font-size: 14px;"));
        layout->addWidget(hint);
        layout->addWidget(m_provinceList, 1);
    } else {
        m_provinceList->hide();
        layout->addStretch();
    }

    m_experienceBtn = new QPushButton(QStringLiteral("立即体验"), this);
    m_experienceBtn->setObjectName(QStringLiteral("experienceBtn"));
    m_experienceBtn->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid rgb(76, 143, 224); "
                                                  "border-radius: 15px; min-height: 30px; font-size: 15px; "
                                                  "color: rgb(76, 143, 224); background: white; }"));
    m_experienceBtn->setFixedWidth(180);
    layout->addWidget(m_experienceBtn, 0, Qt::AlignHCenter);
    connect(m_experienceBtn, &QPushButton::clicked, this, &KZGuideViewController::btnClick);
    reloadData();
}

void KZGuideViewController::reloadData()
{
    if (!m_provinceList)
        return;
    m_provinces = KZAreaOperations::queryAllProData();
    const int row = m_provinceList->currentRow();
    m_provinceList->clear();
    for (const KZAreaModel &province : m_provinces)
        m_provinceList->addItem(province.proName);
    if (!m_provinces.isEmpty())
        m_provinceList->setCurrentRow(row >= 0 && row < m_provinces.size() ? row : 0);
}

void KZGuideViewController::btnClick()
{
    if (!m_isSelect) {
        removeGuideView();
        return;
    }
    m_provinces = KZAreaOperations::queryAllProData();
    if (m_provinces.isEmpty()) {
        getProCodeListRequest();
        return;
    }
    if (m_provinces.size() == 1) {
        // The launch has asked for the one province's node already.
        closeAfterNodeChoice();
        return;
    }
    const int row = m_provinceList ? m_provinceList->currentRow() : -1;
    if (row < 0 || row >= m_provinces.size())
        return;
    // The province's chosen node entry, else its first; a province listed
    // without entries names its node itself.
    const QList<KZAreaModel> entries = KZAreaOperations::queryAllCityData(m_provinces.at(row).proCode);
    KZAreaModel pick;
    for (const KZAreaModel &entry : entries) {
        if (entry.isSelected == 1) {
            pick = entry;
            break;
        }
    }
    if (StringUtility::isBlankString(pick.proCode))
        pick = entries.isEmpty() ? m_provinces.at(row) : entries.first();
    changePickerData(pick);
}

void KZGuideViewController::getProCodeListRequest()
{
    showBusy();
    QPointer<KZGuideViewController> self(this);
    KZHttpRequest::getProCodeListWithBlock(
        [self](const std::optional<QList<KZAreaModel>> &, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            self->hideBusy();
            if (ok) {
                self->reloadData();
                return;
            }
            auto *alert = new AlertView(QStringLiteral("提醒"), QStringLiteral("服务器异常，请稍后重试"),
                                        QStringLiteral("知道了"));
            alert->show();
        },
        QStringLiteral("node/getPro.do"), std::nullopt);
}

void KZGuideViewController::changePickerData(const KZAreaModel &area)
{
    if (StringUtility::isBlankString(area.proCode))
        return;
    KZAreaModel chosen = area;
    chosen.isSelected = 1;
    KZAreaOperations::resetAreaState();
    KZAreaOperations::updateAreaState(chosen);
    showBusy();
    QPointer<KZGuideViewController> self(this);
    KZHttpRequest::getNodeServerWithBlock(
        [self](const std::optional<KZNodeDirectoryModel> &, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            self->hideBusy();
            if (ok) {
                self->closeAfterNodeChoice();
                return;
            }
            auto *alert = new AlertView(QString(), QStringLiteral("节点获取失败,请重试"), QStringLiteral("确定"));
            alert->show();
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), chosen.proCode}});
}

void KZGuideViewController::closeAfterNodeChoice()
{
    removeGuideView();
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->goMainView();
    const GlobalData &state = GlobalData::shareInstance();
    KZHttpRequest::getAccountListWithBlock({}, QStringLiteral("extuser/getAccountList.do"),
                                           QJsonObject{{QStringLiteral("userId"), state.loginSucId},
                                                       {QStringLiteral("userType"), QStringLiteral("1003")}});
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                          QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                      {QStringLiteral("channel"), QStringLiteral("1")},
                                                      {QStringLiteral("token"), state.deviceToken}});
}

void KZGuideViewController::removeGuideView()
{
    if (m_host) {
        if (NavigationController *navigation = m_host->navigationController())
            navigation->setNavigationBarHidden(false);
        NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("removeGuideView"));
    }
    hide();
    deleteLater();
}

void KZGuideViewController::showBusy()
{
    hideBusy();
    m_hud = new ProgressHud(this);
    m_hud->show(true);
}

void KZGuideViewController::hideBusy()
{
    if (m_hud)
        m_hud->hide(true);
    m_hud = nullptr;
}

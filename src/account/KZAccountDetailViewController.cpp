/*
 * Shows one bound customer number and lets the user make it the default of its account type or
 * unbind it. initUI lays out the table, the note and the two buttons from placementFor. A button
 * opens an AlertView, and its confirmation calls setDefaultRequest or unbindAccountRequest.
 * m_underWay lets only one of these requests run at a time. After setting the default, the session
 * list, the stored user table and the session's current number are updated. After unbinding, the
 * current number is cleared if it was this one and the list is asked for again. Both then push the
 * result page with flag 1 or 2.
 */
#include "KZAccountDetailViewController.h"

#include "AccountDetailCell.h"
#include "AlertView.h"
#include "GlobalData.h"
#include "KZAccountUi.h"
#include "KZBehaviourReport.h"
#include "KZBindSuccessViewController.h"
#include "KZHttpRequest.h"
#include "KZLoginViewController.h"
#include "KZSessionStart.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "TableView.h"
#include "ThemeManager.h"
#include "UserInfoOperations.h"

#include <QLabel>

using namespace KZAccountUi;

namespace {
const QString kSetDefault = QStringLiteral("设为默认");
const QString kUnbind = QStringLiteral("解除绑定");
const QString kDefaultQuestion = QStringLiteral("确定要设为默认？");
const QString kUnbindQuestion = QStringLiteral("确定要解绑当前户号？");

// Marks the number as the default of its account type in the session's list;
// the numbers of other types keep their marks. Categories left empty go.
void markDefaultInList(const UserInfoModel &shown)
{
    GlobalData &state = GlobalData::shareInstance();
    if (!state.consnoArr)
        return;
    // The loop works on a snapshot because consnoArr is emptied and refilled in the same pass; the
    // records are shared pointers, so marks set through the snapshot land on the objects that the
    // refilled list holds.
    const QList<GlobalData::ConsNoGroup> snapshot = *state.consnoArr;
    state.consnoArr->clear();
    for (const GlobalData::ConsNoGroup &group : snapshot) {
        for (const std::shared_ptr<UserInfoModel> &user : group.accountContent) {
            // Only numbers of the shown type change, and just the one with the shown userId keeps
            // the mark: with 1001 the default of type A and 1002 shown, 1001 loses it, 1002 gets
            // it, and type B is untouched.
            if (user->aType == shown.aType)
                user->isDefault = user->userId == shown.userId;
        }
        // A category whose record list is empty is not put back into the rebuilt list.
        if (!group.accountContent.isEmpty())
            state.consnoArr->append(group);
    }
}
} // namespace

KZAccountDetailViewController::KZAccountDetailViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("accountDetailPage"));
}

KZAccountDetailViewController::~KZAccountDetailViewController() = default;

KZAccountDetailViewController::Placement KZAccountDetailViewController::placementFor(bool isDefault, bool hasNickName)
{
    // The buttons start 44 lower when the nickname row is there. For a default number without a
    // nickname, no default button is placed and unbind sits at y 219. For another number with a
    // nickname, default goes at 263 and unbind at 323.
    const int first = hasNickName ? 263 : 219;
    Placement placement;
    placement.defaultBtn = isDefault ? QRect() : QRect(20, first, W - 40, 40);
    placement.deleteBtn = QRect(20, isDefault ? first : first + 60, W - 40, 40);
    placement.table = QRect(0, 0, W, hasNickName ? 118 : 74);
    placement.describeLab = hasNickName ? QRect(20, 108, 280, 20) : QRect(20, 64, W - 40, 20);
    return placement;
}

void KZAccountDetailViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // A page pushed without setUserInfo shows an empty record instead of reading through a null
    // pointer.
    if (!m_userInfo)
        m_userInfo = std::make_shared<UserInfoModel>();
    initUI();
}

void KZAccountDetailViewController::initUI()
{
    const UserInfoModel &user = *m_userInfo;
    // A blank nickname means a single table row; the same flag chooses the layout through
    // placementFor.
    const bool hasNickName = !StringUtility::isBlankString(user.nickName);
    if (myNavTitle())
        myNavTitle()->setText(user.userId);
    setBackButton(this, [this] { back(); });

    const Placement placement = placementFor(user.isDefault, hasNickName);
    m_dataTableView = makeGroupedTable(this);
    m_dataTableView->setObjectName(QStringLiteral("dataTableView"));
    m_dataTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dataTableView->setRowHeight(AccountDetailCell::kHeight);
    m_dataTableView->setGeometry(placement.table);
    // The row count is fixed when the table is built: 2 with a nickname, otherwise 1.
    m_dataTableView->setDataSource([hasNickName](TableView *) { return hasNickName ? 2 : 1; },
                                   [this](TableView *, int row, QWidget *reusable) -> QWidget * {
                                       auto *cell = qobject_cast<AccountDetailCell *>(reusable);
                                       if (!cell)
                                           cell = new AccountDetailCell;
                                       cell->describeLab()->setText(row == 0 ? QStringLiteral("户号：")
                                                                             : QStringLiteral("昵称："));
                                       // Row 0 is always the number, row 1 the nickname.
                                       cell->nameLab()->setText(row == 0 ? m_userInfo->userId : m_userInfo->nickName);
                                       return cell;
                                   });

    m_describeLab = new QLabel(QStringLiteral("删除掉的户号可以在应用里面重新绑定。"), this);
    m_describeLab->setObjectName(QStringLiteral("describeLab"));
    m_describeLab->setGeometry(placement.describeLab);
    m_describeLab->setFont(helvetica(12));
    m_describeLab->setWordWrap(true);

    const auto makeButton = [this](const QString &title, int tag, const QRect &frame) {
        auto *button = new KZImageButton(this);
        button->setText(title);
        button->setFont(helvetica(14));
        button->setBackgroundImage(themed(QStringLiteral("setting_large_default")),
                                   themed(QStringLiteral("setting_large_focus")));
        button->setGeometry(frame);
        // Not placed: no size, so not seen.
        button->setVisible(!frame.isEmpty());
        // The tag is captured so one slot serves both buttons; buttonClip tells them apart.
        connect(button, &QAbstractButton::clicked, this, [this, tag] { buttonClip(tag); });
        return button;
    };
    m_defaultBtn = makeButton(kSetDefault, kDefaultTag, placement.defaultBtn);
    m_defaultBtn->setObjectName(QStringLiteral("defaultBtn"));
    m_deleteBtn = makeButton(kUnbind, kDeleteTag, placement.deleteBtn);
    m_deleteBtn->setObjectName(QStringLiteral("deleteBtn"));

    m_dataTableView->reloadData();
    setUIColorForTheme(currentThemeKey());
}

void KZAccountDetailViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setTextColour(m_describeLab, green ? QColor(85, 166, 169) : QColor(131, 131, 131));
    // Both buttons exist here because initUI creates them before it calls this.
    for (KZImageButton *button : {m_defaultBtn, m_deleteBtn})
        button->setTitleColour(green ? QColor(232, 246, 247) : QColor(Qt::white));
}

void KZAccountDetailViewController::buttonClip(int tag)
{
    // Any other tag does nothing.
    if (tag != kDefaultTag && tag != kDeleteTag)
        return;
    auto *alert = new AlertView(QString(), tag == kDefaultTag ? kDefaultQuestion : kUnbindQuestion,
                                QStringLiteral("取消"), {QStringLiteral("确定")});
    // The question tag is how alertClicked later knows which request the confirmation belongs to.
    const int alertTag = tag == kDefaultTag ? kDefaultQuestionTag : kDeleteQuestionTag;
    alert->setTag(alertTag);
    QPointer<KZAccountDetailViewController> self(this);
    // The alert can outlive the page, so the page is reached through a QPointer.
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self, alertTag](int index) {
        if (self)
            self->alertClicked(alertTag, index);
    });
    alert->show();
}

void KZAccountDetailViewController::alertClicked(int alertTag, int buttonIndex)
{
    // Index 0 is the "取消" button.
    if (buttonIndex == 0)
        return;
    if (alertTag == kDefaultQuestionTag)
        setDefaultRequest();
    else if (alertTag == kDeleteQuestionTag)
        unbindAccountRequest();
}

void KZAccountDetailViewController::setDefaultRequest()
{
    // Both requests share this flag, so a second confirmation while one is pending is dropped.
    if (m_underWay)
        return;
    m_underWay = true;
    showMBHudAndWithMsg();
    const GlobalData &state = GlobalData::shareInstance();
    const QJsonObject parameters{{QStringLiteral("userId"), state.loginSucId},
                                 {QStringLiteral("account"), m_userInfo->userId},
                                 {QStringLiteral("atype"), m_userInfo->aType},
                                 {QStringLiteral("userType"), userType()}};
    QPointer<KZAccountDetailViewController> self(this);
    KZHttpRequest::setDefaultAccountWithBlock(
        [self, user = m_userInfo](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            // Cleared first, so that after a failure the user can try again.
            if (self)
                self->m_underWay = false;
            if (!ok) {
                if (self)
                    self->stopMBHudAndWithMsg(completionText(info));
                return;
            }
            // The platform has the new default whether or not the page is still there.
            if (self)
                self->stopMBHudAndWithMsg();
            markDefaultInList(*user);
            // Every stored number of the type loses its mark first and this one gets it
            // afterwards; in the other order the loop would clear this number's new mark again,
            // leaving the type without a default.
            for (const UserInfoOperations::Record &stored : UserInfoOperations::queryAllBindAccout(user->aType)) {
                stored->isDefault = false;
                UserInfoOperations::updateUserIsDefaultState(stored->userId, 0);
            }
            user->isDefault = true;
            UserInfoOperations::updateUserIsDefaultState(user->userId, 1);
            GlobalData &session = GlobalData::shareInstance();
            // The session's current number and its type become this one.
            session.publicUserId = user->userId;
            session.bindAccountType = user->aType;
            if (self)
                self->goSuccessView(1);
        },
        QStringLiteral("extuser/setDefault.do"), parameters);
}

void KZAccountDetailViewController::updateAllAccountData(bool reload)
{
    if (reload) {
        // With reload the whole list is asked for again; otherwise only the default marks are set
        // in place.
        KZSessionStart::requestAccountList();
        return;
    }
    markDefaultInList(*m_userInfo);
}

void KZAccountDetailViewController::unbindAccountRequest()
{
    if (m_underWay)
        return;
    m_underWay = true;
    showMBHudAndWithMsg();
    const GlobalData &state = GlobalData::shareInstance();
    const QJsonObject parameters{{QStringLiteral("userId"), state.loginSucId},
                                 {QStringLiteral("account"), m_userInfo->userId},
                                 {QStringLiteral("userType"), userType()}};
    QPointer<KZAccountDetailViewController> self(this);
    KZHttpRequest::unbindAccountWithBlock(
        [self, user = m_userInfo](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (self)
                self->m_underWay = false;
            if (!ok) {
                if (self)
                    self->stopMBHudAndWithMsg(completionText(info));
                return;
            }
            if (self)
                self->stopMBHudAndWithMsg();
            // A number no longer bound is no longer the one in use.
            GlobalData &session = GlobalData::shareInstance();
            // Only cleared when the unbound number was the current one.
            if (session.publicUserId == user->userId) {
                session.publicUserId.clear();
                session.bindAccountType.clear();
            }
            // The list is asked for again instead of dropping the record locally.
            KZSessionStart::requestAccountList();
            if (self)
                self->goSuccessView(2);
            // Reported even when the page is already gone.
            reportBehaviour({.eventId = QStringLiteral("104"), .label = QStringLiteral("用电户号解绑")});
        },
        QStringLiteral("extuser/removeBinding.do"), parameters);
}

void KZAccountDetailViewController::goSuccessView(int flag)
{
    NavigationController *stack = navigationController();
    // A page not on a stack shows no result page.
    if (!stack)
        return;
    auto *result = new KZBindSuccessViewController;
    result->setSuccessFlag(flag);
    stack->pushViewController(result, true);
}

void KZAccountDetailViewController::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

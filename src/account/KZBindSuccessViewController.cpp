/*
 * Shows the result page of an account operation chosen by m_successFlag and leaves on its own.
 * viewDidLoad builds the picture and that flag's labels from the kFlags table and starts a
 * one-shot timer, whose expiry runs startDisppearTimer to cut the navigation stack back. Every
 * label goes through addLabel, so setUIColorForTheme can recolour them all from m_labels.
 */
#include "KZBindSuccessViewController.h"

#include "BarButtonItem.h"
#include "KZAccountCategoryViewController.h"
#include "KZAccountUi.h"
#include "KZLoginViewController.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace KZAccountUi;

namespace {
// Shared by every page of this class; a change applies to each page loaded after it.
int g_returnMilliseconds = KZBindSuccessViewController::kReturnMilliseconds;

struct FlagTexts {
    QString title;
    int greetingTop;
    QString result;
    QRect resultFrame;
};

// Indexed by the success flag, entries 0 to 5. greetingTop is the y of "恭喜您！"; resultFrame places
// the result line, 320 wide for flags 0 and 3 and screen-wide for the rest.
const FlagTexts kFlags[] = {
    {QStringLiteral("绑定户号成功"), 230, QStringLiteral("户号绑定成功。"), QRect(0, 250, 320, 20)},
    {QStringLiteral("设为默认成功"), 110, QStringLiteral("设置默认成功"), QRect(0, 140, W, 20)},
    {QStringLiteral("户号删除成功"), 110, QStringLiteral("户号解绑成功"), QRect(0, 130, W, 20)},
    {QStringLiteral("更改密码成功"), 110, QStringLiteral("更改密码成功，请妥善保管您的新密码。"),
     QRect(0, 130, 320, 20)},
    {QStringLiteral("重置密码成功"), 110, QStringLiteral("密码重置成功"), QRect(0, 130, W, 20)},
    {QStringLiteral("注册成功"), 110, QStringLiteral("账号注册成功"), QRect(0, 130, W, 20)},
};
} // namespace

int KZBindSuccessViewController::setReturnMilliseconds(int milliseconds)
{
    // Returning the old value lets a caller restore it afterwards.
    const int old = g_returnMilliseconds;
    g_returnMilliseconds = milliseconds;
    return old;
}

KZBindSuccessViewController::KZBindSuccessViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("bindSuccessPage"));
}

KZBindSuccessViewController::~KZBindSuccessViewController() = default;

void KZBindSuccessViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    initUI();
}

QLabel *KZBindSuccessViewController::addLabel(const QString &text, const QRect &frame, Qt::Alignment alignment,
                                              const QString &name)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->setGeometry(frame);
    label->setFont(helvetica(14));
    // Vertical centring is added to whatever horizontal alignment is passed.
    label->setAlignment(alignment | Qt::AlignVCenter);
    // Recorded so the theme colours reach every label, including those built only for some flags.
    m_labels.append(label);
    return label;
}

void KZBindSuccessViewController::initUI()
{
    // A button without title or image: the bar shows no way back.
    auto *blank = new QPushButton;
    // A zero-size flat button takes the left bar slot so no other back control shows; its action
    // back() does nothing.
    blank->setFlat(true);
    blank->setFixedSize(0, 0);
    auto *item = new BarButtonItem(blank, navigationItem());
    connect(item, &BarButtonItem::triggered, this, &KZBindSuccessViewController::back);
    navigationItem()->setLeftBarButtonItem(item);

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->setGeometry(W / 2 - 30, 40, 60, 55);
    m_picture->setScaledContents(true);
    m_picture->setPixmap(themed(QStringLiteral("bind_success")));

    // A flag outside 0 to 5 gets only the picture, no title or labels; the timer still starts, but
    // the return then does nothing.
    if (m_successFlag >= 0 && m_successFlag <= 5) {
        const FlagTexts &texts = kFlags[m_successFlag];
        if (myNavTitle())
            myNavTitle()->setText(texts.title);
        m_congratulateLab = addLabel(QStringLiteral("恭喜您！"), QRect(0, texts.greetingTop, W, 20), Qt::AlignHCenter,
                                     QStringLiteral("congratulateLab"));
        m_successLab = addLabel(texts.result, texts.resultFrame, Qt::AlignHCenter, QStringLiteral("successLab"));
        // Without a record there is nothing to list: the lines are left out.
        if (m_successFlag == 0 && m_userInfo) {
            // Flag 0 lists the record from y 110 in steps of 20; the nickname line at 170 appears
            // only for a non-blank nickname, and the greeting and result sit below at 230 and 250.
            const UserInfoModel &user = *m_userInfo;
            m_consNoLab = addLabel(QStringLiteral("户号：") + user.userId, QRect(60, 110, 200, 20), Qt::AlignLeft,
                                   QStringLiteral("consNoLab"));
            m_consNameLab = addLabel(QStringLiteral("户名：") + user.userName, QRect(60, 130, 200, 20), Qt::AlignLeft,
                                     QStringLiteral("consNameLab"));
            m_addressLab = addLabel(QStringLiteral("地址：") + user.userAddr, QRect(60, 150, 200, 20), Qt::AlignLeft,
                                    QStringLiteral("addressLab"));
            if (!StringUtility::isBlankString(user.nickName))
                m_nickNameLab = addLabel(QStringLiteral("昵称：") + user.nickName, QRect(60, 170, 200, 20),
                                         Qt::AlignLeft, QStringLiteral("nickNameLab"));
        }
        // The hint at 270 needs no record, so flag 0 shows it even when the field lines are
        // missing.
        if (m_successFlag == 0)
            m_tipLab = addLabel(QStringLiteral("即可享受星澜平台为您带来的便捷服务。"), QRect(0, 270, 320, 20),
                                Qt::AlignHCenter, QStringLiteral("tipLab"));
    }

    // A child of the page: a page gone before its time does not move anything.
    QTimer::singleShot(g_returnMilliseconds, this, &KZBindSuccessViewController::startDisppearTimer);
    setUIColorForTheme(currentThemeKey());
}

QList<QLabel *> KZBindSuccessViewController::fieldLabels() const
{
    QList<QLabel *> lines;
    // Order is 户号, 户名, 地址, 昵称, lines not built left out; empty for every flag but 0.
    for (QLabel *label : {m_consNoLab, m_consNameLab, m_addressLab, m_nickNameLab}) {
        if (label)
            lines.append(label);
    }
    return lines;
}

void KZBindSuccessViewController::startDisppearTimer()
{
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    // Keeps the stack up to and including the first matching page, removing those above it; with
    // no match the stack is untouched.
    const auto popTo = [stack](auto isTarget) {
        for (ViewController *page : stack->viewControllers()) {
            if (isTarget(page)) {
                QList<ViewController *> kept;
                for (ViewController *p : stack->viewControllers()) {
                    kept.append(p);
                    if (p == page)
                        break;
                }
                stack->setViewControllers(kept, true);
                return;
            }
        }
    };
    // Example: flag 3 on a stack [root, categories, X, this page] leaves [root, categories].
    switch (m_successFlag) {
    case 0:
        stack->popToRootViewController(true);
        break;
    case 1:
    case 2:
    case 3:
        popTo([](ViewController *page) { return qobject_cast<KZAccountCategoryViewController *>(page) != nullptr; });
        break;
    case 4:
    case 5:
        popTo([](ViewController *page) { return qobject_cast<KZLoginViewController *>(page) != nullptr; });
        break;
    // Any other flag leaves the page where it is.
    default:
        break;
    }
}

void KZBindSuccessViewController::setUIColorForTheme(const QString &themeKey)
{
    // Compares the given key rather than reading the current theme.
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(Qt::white));
    for (QLabel *label : m_labels)
        setTextColour(label, green ? QColor(11, 126, 129) : QColor(51, 51, 51));
}

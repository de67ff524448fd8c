/*
 * Checks the page's overlays, title label, alerts and action sheets, as the kit's pages use them.
 * OverlayTest puts one RecordingPage into a navigation stack at the window's root, because
 * overlays are shown over the stack and a page outside a stack shows none. hudTexts reads the
 * label of each visible overlay in the stack, and waitHidden times how long a message stays. The
 * busy overlay and the brief overlay are tracked separately by the page, and each pointer is reset
 * to null once its overlay goes.
 */
#include "KitFixture.h"

#include "KitTesting.h"
#include "NavigationController.h"
#include "TitleLabel.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>

using namespace KitTesting;

namespace {
// Waits for the overlay's hidden signal; returns the milliseconds since start.
qint64 waitHidden(ProgressHud *hud, const QElapsedTimer &since)
{
    // Counts hidden signals from now on, waits until exactly one has arrived, and returns the time
    // since the caller's start.
    QSignalSpy spy(hud, &ProgressHud::hidden);
    EXPECT_TRUE(TestKit::waitUntil([&] { return spy.count() == 1; }));
    return since.elapsed();
}
} // namespace

class OverlayTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        page = new RecordingPage(QStringLiteral("page"), &log);
        navigation = new NavigationController(page);
        window->setRootViewController(navigation);
    }

    QStringList hudTexts() const
    {
        QStringList texts;
        for (ProgressHud *hud : visibleHuds(navigation))
            texts.append(hud->labelText());
        return texts;
    }

    RecordingPage *page = nullptr;
    NavigationController *navigation = nullptr;
};

TEST_F(OverlayTest, BusyAndBriefOverlaysCoverTheStackTogetherAndGoIndependently)
{
    page->showMBHudAndWithMsg(QStringLiteral("加载中"));
    // A second busy call replaces the first instead of stacking another overlay.
    page->showMBHudAndWithMsg(QStringLiteral("登录中"));
    // The second busy overlay replaced the first.
    ASSERT_EQ(visibleHuds(navigation).size(), 1);
    ProgressHud *busy = page->progressHUD();
    EXPECT_EQ(busy->mode(), ProgressHud::Mode::Indeterminate);
    // The overlay covers the whole navigation stack, bar included, not just the page.
    EXPECT_EQ(busy->geometry(), navigation->rect());

    page->showMBHudAWhile(QStringLiteral("已保存"));
    // The brief overlay sits next to the busy one; the texts are listed busy first.
    EXPECT_EQ(hudTexts(), (QStringList{"登录中", "已保存"}));
    EXPECT_EQ(page->whileProgresHUD()->mode(), ProgressHud::Mode::Text);

    page->hideWhileProgress();
    // Hiding the brief overlay leaves the busy one alone.
    EXPECT_EQ(hudTexts(), QStringList{"登录中"});
    page->stopMBHudAndWithMsg();
    EXPECT_TRUE(visibleHuds(navigation).isEmpty());
    // Once stopped, the page no longer holds the busy overlay.
    EXPECT_EQ(page->progressHUD(), nullptr);
    // Nothing to stop: nothing shown, nothing raised.
    page->stopMBHudAndWithMsg();
    page->stopMBHudAndWithMsg(QStringLiteral("失败"));
    page->hideProgress();
    page->hideWhileProgress();
    EXPECT_TRUE(visibleHuds(navigation).isEmpty());
}

TEST_F(OverlayTest, MessagesStayForOneSecond)
{
    struct Case {
        const char *name;
        std::function<ProgressHud *()> start;
        QString text;
    };
    const QList<Case> cases{
        {"stop with a text",
         [&] {
             page->showMBHudAndWithMsg();
             // Stopping with a text turns the busy overlay into a text message that hides on its
             // own.
             page->stopMBHudAndWithMsg(QStringLiteral("请求失败"));
             return page->progressHUD();
         },
         QStringLiteral("请求失败")},
        {"brief overlay",
         [&] {
             page->showMBHudAWhile(QStringLiteral("已复制"));
             return page->whileProgresHUD();
         },
         QStringLiteral("已复制")},
        {"no network",
         [&] {
             page->showMBHudForNetWorkUnavailable();
             return page->whileProgresHUD();
         },
         QStringLiteral("抱歉，当前没有网络。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        ProgressHud *hud = c.start();
        ASSERT_NE(hud, nullptr);
        EXPECT_EQ(hud->mode(), ProgressHud::Mode::Text);
        EXPECT_EQ(hudTexts(), QStringList{c.text});
        // One second is expected; 990 ms leaves 10 ms of slack for timer accuracy.
        EXPECT_GE(waitHidden(hud, clock), 990);
        EXPECT_TRUE(visibleHuds(navigation).isEmpty());
        EXPECT_EQ(page->progressHUD(), nullptr);
        // After hiding, neither overlay pointer is still held.
        EXPECT_EQ(page->whileProgresHUD(), nullptr);
    }
}

TEST_F(OverlayTest, NoStackNoOverlayAndALeavingPageTakesItsOverlaysAlong)
{
    RecordingPage loose(QStringLiteral("loose"), &log);
    // Shown on its own, outside any stack: overlay calls do nothing and add no child.
    loose.show();
    loose.showMBHudAndWithMsg(QStringLiteral("x"));
    loose.showMBHudAWhile(QStringLiteral("y"));
    EXPECT_EQ(loose.progressHUD(), nullptr);
    EXPECT_EQ(loose.whileProgresHUD(), nullptr);
    EXPECT_TRUE(loose.findChildren<ProgressHud *>().isEmpty());
    // Outside a stack the label exists but is not shown.
    ASSERT_NE(loose.myNavTitle(), nullptr);
    // The title label is created for every page but is shown only by a stack.
    EXPECT_FALSE(loose.myNavTitle()->isVisible());

    QPointer<RecordingPage> detail = new RecordingPage(QStringLiteral("detail"), &log);
    navigation->pushViewController(detail, false);
    detail->showMBHudAndWithMsg(QStringLiteral("加载中"));
    QPointer<ProgressHud> busy = detail->progressHUD();
    // Popping deletes the page later, and its busy overlay is deleted with it.
    navigation->popViewController(false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return detail.isNull(); }));
    EXPECT_TRUE(TestKit::waitUntil([&] { return busy.isNull(); }));
    EXPECT_TRUE(visibleHuds(navigation).isEmpty());
}

TEST_F(OverlayTest, TheTitleLabelHasTheHouseLook)
{
    QLabel *label = page->myNavTitle();
    ASSERT_NE(label, nullptr);
    // The house look: 120x44, color rgb(0, 116, 225), 18-pixel text, centered.
    EXPECT_EQ(label->size(), QSize(120, 44));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 116, 225));
    EXPECT_EQ(label->font().pixelSize(), 18);
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    // The same label serves as the navigation item's title view.
    EXPECT_EQ(page->navigationItem()->titleView(), label);
    EXPECT_TRUE(label->isVisible());
}

TEST_F(OverlayTest, ALongTitleEndsInAnEllipsis)
{
    auto *label = qobject_cast<TitleLabel *>(page->myNavTitle());
    ASSERT_NE(label, nullptr);
    // The width available for text inside the label's margins.
    const int room = label->contentsRect().width();
    const QString shortTitle = QStringLiteral("资讯");
    const QString longTitle = QStringLiteral("国网宁波供电公司开展迎峰度冬电网设备特巡特护工作");
    label->setText(shortTitle);
    EXPECT_EQ(label->displayedText(), shortTitle);
    label->setText(longTitle);
    const QString shown = label->displayedText();
    // The displayed text ends in U+2026, is a prefix of the full title, and fits the room.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longTitle.startsWith(shown.chopped(1)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), room);
    // Only the displayed text is shortened; text() keeps the full title.
    EXPECT_EQ(label->text(), longTitle);
}

TEST_F(KitTest, AlertsNumberTheCancelButtonZeroAndTheOthersAfterIt)
{
    struct Case {
        const char *name;
        QString cancel;
        QStringList others;
        QString tapped;
        int index;
    };
    // The cancel button is 0 and the others follow from 1; for example, with 取消, a and b, the
    // button b is 2. With no cancel button, the first other button is 0.
    const QList<Case> cases{
        {"cancel", QStringLiteral("取消"), {QStringLiteral("确定")}, QStringLiteral("取消"), 0},
        {"other", QStringLiteral("取消"), {QStringLiteral("确定")}, QStringLiteral("确定"), 1},
        {"third of three", QStringLiteral("取消"), {"a", "b"}, QStringLiteral("b"), 2},
        {"no cancel", QString(), {QStringLiteral("确定")}, QStringLiteral("确定"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *alert = new AlertView(QStringLiteral("提示"), QStringLiteral("确认退出吗？"), c.cancel, c.others);
        alert->setTag(7);
        QList<int> clicks;
        QObject::connect(alert, &AlertView::clickedButtonAtIndex, [&](int index) { clicks.append(index); });
        alert->show();
        // Showing an alert parents it to the main window.
        EXPECT_EQ(alert->parentWidget(), window.get());
        const auto shown = visibleAlert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, QStringLiteral("提示"));
        EXPECT_EQ(shown->message, QStringLiteral("确认退出吗？"));
        EXPECT_EQ(shown->tag, 7);
        // The visible button order matches the index emitted for each button.
        EXPECT_EQ(shown->buttons.indexOf(c.tapped), c.index);
        ASSERT_TRUE(tapAlertButton(c.tapped));
        EXPECT_EQ(clicks, QList<int>{c.index});
        // Tapping any button closes the alert.
        EXPECT_FALSE(visibleAlert());
    }
}

TEST_F(KitTest, AlertTextsOfSeveralLinesShowWhole)
{
    const QString message =
        QStringLiteral("已经向您13900000000的手机发送了一条短信验证码，请及时查收，并填在下面输入框内。");
    for (const QString &title : {QString(), QStringLiteral("提示")}) {
        SCOPED_TRACE(title.toStdString());
        auto *alert = new AlertView(title, message, QStringLiteral("确定"));
        alert->show();
        TestKit::processEvents();
        const QList<QLabel *> labels = alert->findChildren<QLabel *>();
        // An empty title adds no label, so only the message label exists.
        ASSERT_EQ(labels.size(), title.isEmpty() ? 1 : 2);
        for (QLabel *label : labels) {
            // Each label is at least as tall as its wrapped text needs at its width, so no line is
            // cut off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            // Inside the card, the card inside the window.
            const QWidget *card = label->parentWidget();
            EXPECT_TRUE(card->rect().contains(label->geometry()));
            EXPECT_TRUE(alert->rect().contains(card->geometry()));
        }
        ASSERT_TRUE(tapAlertButton(QStringLiteral("确定")));
    }
}

TEST_F(KitTest, ActionSheetsNumberDestructiveFirstAndCancelLast)
{
    auto *sheet = new ActionSheet(QStringLiteral("分享"), QStringLiteral("取消"), QStringLiteral("删除"),
                                  {QStringLiteral("微信"), QStringLiteral("短信")});
    // Destructive first, at 0; the other buttons take 1 and 2; cancel is last, at 3.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    QList<int> clicks;
    QObject::connect(sheet, &ActionSheet::clickedButtonAtIndex, [&](int index) { clicks.append(index); });
    sheet->show();
    EXPECT_EQ(visibleActionSheetButtons(), (QStringList{"删除", "微信", "短信", "取消"}));
    ASSERT_TRUE(tapActionSheetButton(QStringLiteral("短信")));
    // 短信 is the second of the other buttons, so its index is 2.
    EXPECT_EQ(clicks, QList<int>{2});
    // The sheet is gone after any tap.
    EXPECT_FALSE(visibleActionSheetButtons());
}

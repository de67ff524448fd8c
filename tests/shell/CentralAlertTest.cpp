/*
 * Installs the central alert handler, has the test platform answer a request with a failure
 * carrying a code and message, and checks that the message appears as an untitled, single-button
 * alert over the main window. Tapping the button closes it, and a failure with another code then
 * shows no alert.
 */
#include "NetFixture.h"

#include "AlertView.h"
#include "KZCentralAlert.h"
#include "KitTesting.h"
#include "MainWindow.h"

#include <QPointer>

namespace {

using testplatform::Answer;

class CentralAlert : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Shown here so the alert has an app window to sit over; the test compares the alert's
        // window with this one.
        window = std::make_unique<MainWindow>();
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        PlatformTest::TearDown();
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(CentralAlert, ThePlatformsAlertAnswerIsShownAndClosesOnTap)
{
    KZCentralAlert::install();
    const QString path = QStringLiteral("extuser/getAccountList.do");
    platform.setAnswer(servicePath(path),
                       Answer::failure(QStringLiteral("900001"), QStringLiteral("系统维护中，请稍后再试")));
    Outcome outcome;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(path, QJsonObject{{"userId", ""}}, outcome.success(),
                                                outcome.failure());
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    const auto alert = KitTesting::visibleAlert();
    EXPECT_EQ(alert->title, QString());
    EXPECT_EQ(alert->message, QStringLiteral("系统维护中，请稍后再试"));
    EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("确定")});
    // Shown over the app's window.
    QPointer<AlertView> shown = AlertView::visibleAlerts().last();
    EXPECT_EQ(shown->window(), window.get());

    EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    EXPECT_FALSE(KitTesting::visibleAlert());
    EXPECT_TRUE(TestKit::waitUntil([&] { return shown.isNull(); }));

    // Other failures show nothing from here.
    platform.setAnswer(servicePath(path), Answer::failure(QStringLiteral("300001"), QStringLiteral("失败")));
    Outcome second;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(path, QJsonObject{{"userId", ""}}, second.success(), second.failure());
    // Waiting for the outcome first means the missing alert cannot just be a request still in
    // flight.
    ASSERT_TRUE(second.wait());
    EXPECT_FALSE(KitTesting::visibleAlert());
}

} // namespace

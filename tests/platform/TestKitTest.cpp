#include "TestKit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

TEST(TestKit, ClicksAndTypesIntoRealWidgets)
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("确定"), &window);
    button->move(0, 40);
    window.show();
    QSignalSpy clicked(button, &QPushButton::clicked);
    TestKit::typeText(edit, QStringLiteral("13800000000"));
    TestKit::click(button);
    EXPECT_EQ(edit->text(), "13800000000");
    EXPECT_EQ(clicked.count(), 1);
}

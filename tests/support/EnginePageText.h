#pragma once

// What a view's page shows, read through its script, and whether any of it
// is the engine's own error page.

#include "KZWebView.h"
#include "TestKit.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace TestKit {

// Words of the engine's error and certificate pages.
inline constexpr const char *kEngineWords[] = {
    "This site can", "ERR_",         "refused to connect",   "Reload",
    "Details",       "chrome-error", "couldn't be accessed", "Your connection is not private"};

// The page's answer to a script. It lands in state of its own: a wait that
// gave up never has it write into a frame that has ended.
inline QVariant evaluate(KZWebView &view, const QString &script)
{
    auto answer = std::make_shared<std::optional<QVariant>>();
    view.runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
    EXPECT_TRUE(TestKit::waitUntil([&] { return answer->has_value(); }, std::chrono::seconds(30)))
        << script.toStdString();
    return answer->value_or(QVariant());
}

// What the page says, and where it is.
inline QString shownText(KZWebView &view)
{
    return evaluate(view, QStringLiteral("(document.body ? document.body.innerText : '') + ' @ ' + location.href"))
        .toString();
}

inline ::testing::AssertionResult noEngineWords(const QString &text)
{
    for (const char *words : kEngineWords)
        if (text.contains(QLatin1String(words)))
            return ::testing::AssertionFailure() << "the engine's page: " << text.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace TestKit

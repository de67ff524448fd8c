#pragma once

// A page of the test platform loaded in a web view of the test's own
// process, as the app's first page loads: the platform's certificate
// pinned, the page shown. Header only: for the test programs that link the
// kit and the test platform.

#include "AppConfig.h"
#include "AppPaths.h"
#include "KZWebView.h"
#include "TestKit.h"
#include "TestPlatform.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>

namespace TestKit {

// Starts the platform, answers `path` with a small page and loads it.
inline ::testing::AssertionResult loadAPlatformPage(testplatform::TestPlatform &platform, const QString &path)
{
    if (!platform.start())
        return ::testing::AssertionFailure() << "the test platform did not start";
    platform.setAnswer(path, testplatform::Answer::raw(200, "<html><body>news</body></html>", "text/html"));
    const QString pem = AppPaths::home() + QStringLiteral("/pinned.pem");
    if (!platform.writeCertificate(pem))
        return ::testing::AssertionFailure() << "no certificate written";
    if (AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), pem))
        return ::testing::AssertionFailure() << "the pinned certificate was refused";
    KZWebView view;
    view.acceptPinnedCertificates();
    view.resize(320, 480);
    view.show();
    QSignalSpy finished(&view, &KZWebView::loadFinished);
    view.load(QUrl(QStringLiteral("https://%1%2").arg(platform.host(), path)));
    if (!waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "the page did not finish loading";
    if (!finished.first().first().toBool())
        return ::testing::AssertionFailure() << "the page failed to load";
    return ::testing::AssertionSuccess();
}

} // namespace TestKit

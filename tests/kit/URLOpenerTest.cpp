// A program the app starts for the user (a browser, a mail composer, a
// partner app, through the desktop's opener) gets exactly the environment
// the app was started with: the user's HOME, nothing of the engine's (its
// flags, its proxy), before and after the engine has loaded. The opener is
// a program of the test's, first on the PATH a child of this test starts
// with; it keeps the environment it was started with.

#include "KZURLOpener.h"
#include "KZWebView.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr char kOutVariable[] = "URL_OPENER_OUT";

// What the opener keeps: its environment as it was started (the kernel's
// copy, not the shell's) and the URL it was given.
const char kOpener[] = R"(#!/bin/sh
cat /proc/$$/environ > "$URL_OPENER_OUT/$$.part" && printf '%s' "$1" > "$URL_OPENER_OUT/$$.url" &&
mv "$URL_OPENER_OUT/$$.part" "$URL_OPENER_OUT/$$.env"
)";

QMap<QString, QString> asMap(const QProcessEnvironment &environment)
{
    QMap<QString, QString> variables;
    for (const QString &name : environment.keys())
        variables.insert(name, environment.value(name));
    return variables;
}

QMap<QString, QString> readEnvironment(const QString &path)
{
    QMap<QString, QString> variables;
    for (const QByteArray &entry : TestKit::readFile(path).split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return variables;
}

TEST(URLOpenerChild, StartsTheOpenerWithTheUsersEnvironment)
{
    const QString out = qEnvironmentVariable(kOutVariable);
    if (out.isEmpty())
        GTEST_SKIP() << "runs only as the child of URLOpener.TheProgramStartedForTheUserGetsTheUsersEnvironment";
    auto opened = [&out] { return QDir(out).entryList({QStringLiteral("*.env")}, QDir::Files); };
    const QUrl urls[] = {QUrl(QStringLiteral("https://update.example/portal?version=2")),
                         QUrl(QStringLiteral("mailto:service@example.com"))};
    // Once before the engine loads, once after.
    for (const QUrl &url : urls) {
        if (url.scheme() == QLatin1String("mailto")) {
            KZWebView view;
            QSignalSpy finished(&view, &KZWebView::loadFinished);
            view.setHtml(QStringLiteral("<html><body>page</body></html>"));
            ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(KZWebView::isEngineLoaded());
        }
        const QStringList before = opened();
        ASSERT_TRUE(KZURLOpener::openURL(url));
        ASSERT_TRUE(TestKit::waitUntil([&] { return opened().size() > before.size(); }, std::chrono::seconds(30)))
            << "the opener did not run";
        QStringList added = opened();
        for (const QString &old : before)
            added.removeAll(old);
        ASSERT_EQ(added.size(), 1);
        const QString name = added.first();
        EXPECT_EQ(readEnvironment(out + QLatin1Char('/') + name), asMap(UserEnvironment::environment()));
        EXPECT_EQ(TestKit::readFile(out + QLatin1Char('/') +
                                    QString(name).replace(QLatin1String(".env"), QLatin1String(".url"))),
                  url.toEncoded());
    }
    // What this process runs with is the engine's.
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server=http://127.0.0.1:"));
    EXPECT_NE(QDir::homePath(), UserEnvironment::home());
}

TEST(URLOpener, TheProgramStartedForTheUserGetsTheUsersEnvironment)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bin = folder.filePath(QStringLiteral("bin"));
    const QString out = folder.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(TestKit::writeFile(bin + QStringLiteral("/xdg-open"), kOpener));
    ASSERT_TRUE(QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::ExeOwner));
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("URLOpenerChild.*"),
        {{QLatin1String(kOutVariable), out},
         {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString()},
         {QStringLiteral("PATH"),
          bin + QLatin1Char(':') + UserEnvironment::environment().value(QStringLiteral("PATH"))}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    // Read here too: the user's HOME, no engine flags.
    const QStringList written = QDir(out).entryList({QStringLiteral("*.env")}, QDir::Files);
    EXPECT_EQ(written.size(), 2);
    for (const QString &name : written) {
        const QMap<QString, QString> environment = readEnvironment(out + QLatin1Char('/') + name);
        EXPECT_FALSE(environment.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))) << name.toStdString();
        EXPECT_FALSE(environment.value(QStringLiteral("HOME")).endsWith(QLatin1String("/Library/WebEngine")))
            << environment.value(QStringLiteral("HOME")).toStdString();
    }
}

} // namespace

/*
 * Gives each test a freshly shown main window and a string log, and provides a page that records
 * its life-cycle calls there. A RecordingPage writes "name:call" to the log after the base class
 * has run the call, so tests can compare the exact order of calls across pages. Tests build pages
 * that point at the fixture's log, act on the navigation, and then use takeLog to read and clear
 * the log, so each check sees only the calls made since the previous take. TearDown destroys the
 * window first and then processes the events still pending.
 */
#pragma once

#include "KZBaseViewController.h"
#include "MainWindow.h"

#include "TestKit.h"

#include <QStringList>

#include <memory>

// A page that writes its life-cycle calls into a shared log as "name:call".
class RecordingPage : public KZBaseViewController {
    Q_OBJECT
public:
    RecordingPage(const QString &name, QStringList *log) : m_name(name), m_log(log) { setTitle(name); }

    // Optional hook, run after "willAppear" is logged; a test uses it to change the tab bar as the
    // page appears.
    std::function<void()> onWillAppear;

protected:
    void viewDidLoad() override
    {
        // The base class runs first, so the entry is logged after the kit's own work for that
        // call.
        KZBaseViewController::viewDidLoad();
        record(QStringLiteral("load"));
    }
    void viewWillAppear(bool animated) override
    {
        KZBaseViewController::viewWillAppear(animated);
        record(QStringLiteral("willAppear"));
        if (onWillAppear)
            onWillAppear();
    }
    void viewDidAppear(bool animated) override
    {
        KZBaseViewController::viewDidAppear(animated);
        record(QStringLiteral("didAppear"));
    }
    void viewWillDisappear(bool animated) override
    {
        KZBaseViewController::viewWillDisappear(animated);
        record(QStringLiteral("willDisappear"));
    }
    void viewDidDisappear(bool animated) override
    {
        KZBaseViewController::viewDidDisappear(animated);
        record(QStringLiteral("didDisappear"));
    }

private:
    // Entries look like "root:willAppear"; the page title is set to the same name in the
    // constructor.
    void record(const QString &call) { m_log->append(m_name + QLatin1Char(':') + call); }

    QString m_name;
    // Not owned: it points at the fixture's log, which must outlive every page that records into
    // it.
    QStringList *m_log;
};

// Each test gets a shown main window of its own.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        // Runs the events still queued after the window is destroyed, so nothing left from this
        // test is handled during the next one.
        TestKit::processEvents();
    }

    // The log so far, emptied.
    QStringList takeLog()
    {
        // Copies the log and then clears it; a second call with no new calls between them returns
        // an empty list.
        QStringList taken = log;
        log.clear();
        return taken;
    }

    std::unique_ptr<MainWindow> window;
    QStringList log;
};

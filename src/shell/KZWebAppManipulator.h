#pragma once

#include "KZBaseViewController.h"

#include <QString>

#include <memory>

class NavigationController;

// Starts an installed web app: pushes its container page, with the app's
// folder and start page, on a navigation stack. One starter serves the whole
// process; tests install a double in its place.
class KZWebAppManipulator {
public:
    KZWebAppManipulator() = default;
    virtual ~KZWebAppManipulator();

    // The process-wide starter, made on first call.
    static std::shared_ptr<KZWebAppManipulator> defaultCommand();
    // Replaces the process-wide starter; an empty one brings back the default.
    static void setDefaultCommand(std::shared_ptr<KZWebAppManipulator> command);

    // Pushes the container page for the folder (animated, bottom bar hidden)
    // on the stack. A page outside the folder is refused with a log.
    virtual void startWebAppIn(const QString &path, NavigationController *navigationController, const QString &html);

    // "/index.html" for a blank page, else "/" followed by the page.
    static QString startPageFor(const QString &html);
    // Whether the page (its path part, before any query or fragment) lies
    // inside the app's folder; a blank page always does.
    static bool isPageInside(const QString &folder, const QString &html);
};

// Stands in for the web container until it exists: names the app's folder and
// start page. Like the container, it marks a web app as on screen while it is
// shown, so no second one is opened over it.
class KZWebAppPlaceholderPage : public KZBaseViewController {
    Q_OBJECT
public:
    KZWebAppPlaceholderPage(const QString &folder, const QString &startPage, QWidget *parent = nullptr);

    QString folder() const { return m_folder; }
    QString startPage() const { return m_startPage; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    QString m_folder;
    QString m_startPage;
};

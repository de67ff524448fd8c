#pragma once

#include "KZBaseViewController.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>

class PagingScrollView;
class QPushButton;
class QWidget;

// "意见反馈与帮助": a paging view with a title bar and two tabs, "意见反馈"
// (the feedback page) and "帮助" (the help page). The tab pages are child
// pages of this one, so they push onto its navigation stack. Main thread.
class feedAndHelpViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 40;
    static constexpr double kTitleScale = 1.15;

    explicit feedAndHelpViewController(QWidget *parent = nullptr);

    QStringList tabTitleArray() const;
    QStringList tabPageClassArray() const;
    // Selected title, unselected title, underline, title bar background.
    QList<QColor> tabColorArray() const;

    // A page of the named class ("KZFeedBackViewController",
    // "KZHelpViewController"); null for any other name.
    static ViewController *makeTabPage(const QString &className);

    int currentIndex() const { return m_current; }
    void selectTab(int index, bool animated = false);
    ViewController *tabPage(int index) const { return m_pages.value(index); }
    QPushButton *tabButton(int index) const { return m_titles.value(index); }

protected:
    void viewDidLoad() override;
    QList<ViewController *> visibleChildViewControllers() const override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPages();
    void styleTitles();

    QWidget *m_titleBar = nullptr;
    QWidget *m_underline = nullptr;
    PagingScrollView *m_paging = nullptr;
    QList<QPushButton *> m_titles;
    QList<QPointer<ViewController>> m_pages;
    int m_current = 0;
};

/*
 * Builds a two-tab page: a title bar of buttons with a sliding underline above a paging scroll
 * view that holds one child page per tab class, laid side by side. A title tap or a settled scroll
 * goes through selectTab, which moves the content offset and the underline, restyles the titles
 * and, once this page has appeared, sends appearance transitions to the old and new pages.
 * m_current is the state that layout, styling and visibleChildViewControllers all read;
 * layoutPages rebuilds every geometry from the widget width and m_current.
 */
#include "feedAndHelpViewController.h"

#include "KZFeedBackViewController.h"
#include "KZHelpViewController.h"
#include "KZSettingPages.h"
#include "NavigationController.h"
#include "PagingScrollView.h"

#include <QLabel>
#include <QPushButton>

feedAndHelpViewController::feedAndHelpViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("feedAndHelpPage"));
}

QStringList feedAndHelpViewController::tabTitleArray() const
{
    return {QStringLiteral("意见反馈"), QStringLiteral("帮助")};
}

QStringList feedAndHelpViewController::tabPageClassArray() const
{
    return {QStringLiteral("KZFeedBackViewController"), QStringLiteral("KZHelpViewController")};
}

QList<QColor> feedAndHelpViewController::tabColorArray() const
{
    // Both title colours are gray, so the selected tab stands out only by its larger font and the
    // blue underline.
    return {QColor(Qt::gray), QColor(Qt::gray), QColor(0, 116, 225), QColor(Qt::white)};
}

// The page is returned without a parent; the caller must parent it, as viewDidLoad does with the
// paging content view.
ViewController *feedAndHelpViewController::makeTabPage(const QString &className)
{
    if (className == QLatin1String("KZHelpViewController"))
        return new KZHelpViewController;
    if (className == QLatin1String("KZFeedBackViewController"))
        return new KZFeedBackViewController;
    return nullptr;
}

void feedAndHelpViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle()) {
        myNavTitle()->setText(QStringLiteral("意见反馈与帮助"));
        // Seven characters do not fit the usual 120 points.
        myNavTitle()->resize(170, myNavTitle()->height());
    }
    // The image back button leaves the long title room.
    KZSettingPages::addBackButton(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    const QList<QColor> colours = tabColorArray();
    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("tabTitleBar"));
    m_titleBar->setAutoFillBackground(true);
    QPalette bar = m_titleBar->palette();
    bar.setColor(QPalette::Window, colours.value(3));
    m_titleBar->setPalette(bar);
    const QStringList titles = tabTitleArray();
    for (int i = 0; i < titles.size(); ++i) {
        auto *title = new QPushButton(titles[i], m_titleBar);
        title->setObjectName(QStringLiteral("tabTitle_%1").arg(i));
        title->setFlat(true);
        // i is captured by value, so each button selects its own tab, with animation.
        connect(title, &QPushButton::clicked, this, [this, i] { selectTab(i, true); });
        m_titles.append(title);
    }
    m_underline = new QWidget(m_titleBar);
    m_underline->setAutoFillBackground(true);
    QPalette line = m_underline->palette();
    line.setColor(QPalette::Window, colours.value(2));
    m_underline->setPalette(line);

    m_paging = new PagingScrollView(this);
    m_paging->setObjectName(QStringLiteral("tabPaging"));
    for (const QString &name : tabPageClassArray()) {
        ViewController *page = makeTabPage(name);
        // A class name makeTabPage does not know is skipped, so m_pages can be shorter than
        // m_titles; selectTab bounds by m_pages, so a title with no page does nothing.
        if (!page)
            continue;
        page->setParent(m_paging->contentView());
        // Child pages reach this page's navigation stack.
        setParentViewController(page, this);
        m_pages.append(page);
        page->loadViewIfNeeded();
        page->show();
    }
    connect(m_paging, &PagingScrollView::didEndDecelerating, this, [this] {
        // qMax keeps the division defined before the paging view has a width.
        const int width = qMax(1, m_paging->width());
        // Adding half a width rounds to the nearest page: width 375 and offset 200 give (200 +
        // 187) / 375 = 1. selectTab then snaps the offset to exactly 375, without animation.
        selectTab((m_paging->contentOffset() + width / 2) / width);
    });
    layoutPages();
    styleTitles();
}

QList<ViewController *> feedAndHelpViewController::visibleChildViewControllers() const
{
    // value() yields a null pointer for an index out of range or a page already deleted, and then
    // the list is empty.
    if (ViewController *page = m_pages.value(m_current))
        return {page};
    return {};
}

void feedAndHelpViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    layoutPages();
}

void feedAndHelpViewController::layoutPages()
{
    // resizeEvent can arrive before viewDidLoad has made the paging view and the title bar.
    if (!m_paging)
        return;
    const int w = width(), tabs = int(m_titles.size());
    m_titleBar->setGeometry(0, 0, w, kTitleBarHeight);
    for (int i = 0; i < tabs; ++i)
        m_titles[i]->setGeometry(i * w / tabs, 0, w / tabs, kTitleBarHeight - 2);
    // qMax avoids a division by zero when no titles exist.
    m_underline->setGeometry(m_current * w / qMax(1, tabs), kTitleBarHeight - 2, w / qMax(1, tabs), 2);
    m_paging->setGeometry(0, kTitleBarHeight, w, height() - kTitleBarHeight);
    for (int i = 0; i < m_pages.size(); ++i)
        if (m_pages[i])
            m_pages[i]->setGeometry(i * w, 0, w, m_paging->height());
    m_paging->setContentSize(QSize(w * int(m_pages.size()), m_paging->height()));
    // After a width change this keeps the current page in view, at i * w to match the page
    // geometry above.
    m_paging->setContentOffset(m_current * w);
}

void feedAndHelpViewController::styleTitles()
{
    const QList<QColor> colours = tabColorArray();
    for (int i = 0; i < m_titles.size(); ++i) {
        const bool selected = i == m_current;
        // The selected title gets 15 × 1.15 = 17.25, rounded to 17.
        QFont font = KZSettingPages::helvetica(selected ? qRound(15 * kTitleScale) : 15);
        m_titles[i]->setFont(font);
        m_titles[i]->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                       .arg((selected ? colours.value(0) : colours.value(1)).name()));
    }
}

void feedAndHelpViewController::selectTab(int index, bool animated)
{
    // Out-of-range indexes are ignored, which includes any call made before the pages exist.
    if (index < 0 || index >= m_pages.size())
        return;
    const int previous = m_current;
    m_current = index;
    if (m_paging)
        m_paging->setContentOffset(index * m_paging->width(), animated);
    if (m_underline) {
        const int tabs = qMax<int>(1, m_titles.size());
        m_underline->setGeometry(index * width() / tabs, kTitleBarHeight - 2, width() / tabs, 2);
    }
    styleTitles();
    // Transitions are sent only on a real change while this page is on screen; each begin is
    // closed at once with its end.
    if (previous != index && appearance() == Appearance::Appeared) {
        if (ViewController *old = m_pages.value(previous)) {
            old->beginAppearanceTransition(false, animated);
            old->endAppearanceTransition();
        }
        if (ViewController *now = m_pages.value(index)) {
            now->beginAppearanceTransition(true, animated);
            now->endAppearanceTransition();
        }
    }
}

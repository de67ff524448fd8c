#pragma once

#include <QPointer>
#include <QWidget>

class MoreAppView;
class QLabel;

class MoreAppViewDelegate {
public:
    virtual ~MoreAppViewDelegate() = default;
    virtual void TapMoreApp(MoreAppView *view) = 0;
};

// A tile for adding more apps: an icon view and a label, both left empty
// for the holder to fill. A finished touch is told to the delegate.
class MoreAppView : public QWidget {
    Q_OBJECT
public:
    explicit MoreAppView(const QRect &frame = {}, QWidget *parent = nullptr);

    MoreAppViewDelegate *delegate() const { return m_delegate; }
    // Not owned; the holder clears it before it goes.
    void setDelegate(MoreAppViewDelegate *delegate) { m_delegate = delegate; }
    QLabel *addIconView() const { return m_addIconView; }
    QLabel *addMoreLab() const { return m_addMoreLab; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showView();

    MoreAppViewDelegate *m_delegate = nullptr;
    QLabel *m_addIconView = nullptr;
    QLabel *m_addMoreLab = nullptr;
};

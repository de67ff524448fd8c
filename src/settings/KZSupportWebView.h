#pragma once

#include <QColor>
#include <QUrl>
#include <QWidget>

class KZWebView;

// The web view of the help and agreement pages: one page of the platform,
// shown over a background colour. Certificates are checked as for every
// outside site (the local platform's pinned one is taken). Main thread.
class KZSupportWebView : public QWidget {
    Q_OBJECT
public:
    explicit KZSupportWebView(QWidget *parent = nullptr);
    ~KZSupportWebView() override;

    void load(const QUrl &url);
    QUrl requestedUrl() const { return m_requested; }
    QUrl url() const;
    QString title() const;
    void setBackgroundColor(const QColor &colour);
    QColor backgroundColor() const;
    // Runs the script in the page; the result comes to `done` (main thread).
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done);

signals:
    void loadFinished(bool ok);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    KZWebView *m_view = nullptr;
    QUrl m_requested;
};

#pragma once

#include "KZAppModel.h"
#include "KZBaseViewController.h"
#include "KZCircleView.h"

#include <QList>
#include <QString>

#include <memory>

class KZAppIconView;
class KZButton;
class QLabel;
struct Notification;

// One app of the catalogue: icon, name, description, the introduction
// paragraphs from the platform and one action button by install state
// (install, open, update), replaced by the download ring while the package
// downloads. Main thread; the download notifications arrive there too.
class KZAppDetailViewController : public KZBaseViewController, public KZCircleViewDelegate {
    Q_OBJECT
public:
    static constexpr int kAddAlertTag = 10011;

    explicit KZAppDetailViewController(const KZAppModel &model, QWidget *parent = nullptr);
    ~KZAppDetailViewController() override;

    const KZAppModel &currentAppModel() const { return *m_currentAppModel; }
    KZButton *installButton() const { return m_installButton; }
    KZCircleView *circularProgressView() const { return m_circularProgressView; }
    KZAppIconView *appIcon() const { return m_appIcon; }
    QLabel *appNameLabel() const { return m_appNameLabel; }
    QLabel *descLabel() const { return m_descLabel; }
    QLabel *contentInfoLabel() const { return m_contentInfoLabel; }
    QList<QLabel *> paragraphLabels() const { return m_paragraphs; }

    void installButtonClicked();
    void cancelDownloadAPP(KZCircleView *circleView) override;
    void backAction();
    // Does nothing: kept for the pages that may call it.
    void updateAppIsLogin() {}

protected:
    void viewDidLoad() override;

private:
    void initUI();
    void getAppInfoFromServer();
    void updataUI();
    void updateInstallButton(qint32 state, const QString &appId);
    void setButtonColorForTheme(qint32 state, const QString &appId);
    void setProgressValue(double progress, const QString &appId);
    void setUIColorForTheme(const QString &theme);
    void setState(qint32 state);
    void cancelRunningDownload();

    void updateAppSuccess(const Notification &notification);
    void updateAppFailed(const Notification &notification);
    void updateAppProgress(const Notification &notification);
    void cancelDownLoadApp(const Notification &notification);
    void appOffline(const QString &appId);

    std::shared_ptr<KZAppModel> m_currentAppModel;
    KZButton *m_installButton = nullptr;
    qint64 m_appState = 0;
    KZAppIconView *m_appIcon = nullptr;
    QLabel *m_appNameLabel = nullptr;
    QLabel *m_descLabel = nullptr;
    QLabel *m_contentInfoLabel = nullptr;
    KZCircleView *m_circularProgressView = nullptr;
    QList<QLabel *> m_paragraphs;
    QColor m_paragraphColor;
    bool m_descLaidOut = false;
};

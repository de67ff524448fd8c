#pragma once

#include "HybridPlugin.h"
#include "KZBaseViewController.h"

#include <QImage>
#include <QPointer>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;

// Told the text of the code the scan page read.
class KZCDVScanViewControllerDelegate {
public:
    virtual ~KZCDVScanViewControllerDelegate() = default;
    virtual void GetResultForScan(const QString &text) = 0;
};

// Reads one QR code or bar code, from the camera where the device has one and
// from a picture the user picks, hands its text to the delegate and goes.
// Leaving it by the back item tells the delegate nothing. Main thread.
class KZCDVScanViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kFrameSide = 220;
    static constexpr int kLineHeight = 10;
    static constexpr int kSweepMilliseconds = 2000;

    explicit KZCDVScanViewController(QWidget *parent = nullptr);
    ~KZCDVScanViewController() override;

    void setDelegate(KZCDVScanViewControllerDelegate *delegate) { m_delegate = delegate; }
    bool is_Anmotion() const { return m_isAnmotion; }
    bool hasCamera() const { return m_camera != nullptr; }
    QLabel *noCameraLabel() const { return m_noCameraLabel; }
    QPushButton *pickButton() const { return m_pickButton; }
    QWidget *readLineView() const { return m_readLineView; }

    // Looks for a code in the picture; true when one was read (and delivered).
    bool readImage(const QImage &image);
    // Asks for a picture file and reads it.
    void pickImage();
    void backAction();

protected:
    void viewDidLoad() override;

private:
    void startSweep();
    void startCamera();
    void stopReader();
    void readFrame(const QImage &image);

    KZCDVScanViewControllerDelegate *m_delegate = nullptr;
    QWidget *m_readerView = nullptr;
    QLabel *m_preview = nullptr;
    QWidget *m_frameView = nullptr;
    QWidget *m_readLineView = nullptr;
    QLabel *m_noCameraLabel = nullptr;
    QPushButton *m_pickButton = nullptr;
    QPropertyAnimation *m_sweep = nullptr;
    // The running camera (the media module's handle); null without one.
    QPointer<QObject> m_camera;
    bool m_frameBusy = false;
    bool m_isAnmotion = false;
};

// Shows pictures given by address, one at a time, with a counter and
// previous/next buttons. Main thread.
class KZPhotoBrowser : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZPhotoBrowser(const QStringList &photos, QWidget *parent = nullptr);
    QStringList photos() const { return m_photos; }
    int numberOfPhotos() const { return int(m_photos.size()); }
    // The address at the index, or empty when the index is out of range.
    QString photoAtIndex(int index) const;
    int currentIndex() const { return m_index; }
    void showIndex(int index);
    QLabel *pictureLabel() const { return m_picture; }

protected:
    void viewDidLoad() override;

private:
    QStringList m_photos;
    int m_index = 0;
    QLabel *m_picture = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_address = nullptr;
};

// A file id is typed and the pictures of that document are fetched from the
// platform and shown. Main thread.
class KZCDVPDFViewController : public KZBaseViewController {
    Q_OBJECT
public:
    explicit KZCDVPDFViewController(QWidget *parent = nullptr);
    QLineEdit *idField() const { return m_idField; }
    QPushButton *getURLBtn() const { return m_getURLBtn; }
    QStringList photos() const { return m_photos; }
    KZPhotoBrowser *browser() const { return m_browser; }
    void getURL();
    void backAction();

protected:
    void viewDidLoad() override;

private:
    QLineEdit *m_idField = nullptr;
    QPushButton *m_getURLBtn = nullptr;
    QStringList m_photos;
    QPointer<KZPhotoBrowser> m_browser;
};

// Lets a web app scan a code, look at a document's pictures or at one
// picture of the download server in native pages.
class KZCDVForward : public HybridPlugin, public KZCDVScanViewControllerDelegate {
    Q_OBJECT
public:
    explicit KZCDVForward(CommandDelegate *commandDelegate);

    void goScan(const PluginCommand &command);
    void goPDFBrowser(const PluginCommand &command);
    void goFileExplorer(const PluginCommand &command);
    // Answers the latest scan call and keeps its callback open.
    void GetResultForScan(const QString &text) override;

    QString scanCallBackId() const { return m_scanCallBackId; }
    QStringList photos() const { return m_photos; }
    KZCDVScanViewController *scanVc() const { return m_scanVc; }
    KZCDVPDFViewController *pdfVc() const { return m_pdfVc; }
    KZPhotoBrowser *browser() const { return m_browser; }

private:
    QString m_scanCallBackId;
    QStringList m_photos;
    QPointer<KZCDVScanViewController> m_scanVc;
    QPointer<KZCDVPDFViewController> m_pdfVc;
    QPointer<KZPhotoBrowser> m_browser;
};

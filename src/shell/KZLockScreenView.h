#pragma once

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// What the pattern pad tells its owner page when a stroke ends.
class LockScreenDelegate {
public:
    virtual ~LockScreenDelegate() = default;
    virtual void passwordLimit() = 0;
    virtual void passwordSetting() = 0;
    virtual void passwordConfirmSetting() = 0;
    virtual void unlockedSuccess() = 0;
    virtual void unlockedFailed(quint64 errorCount) = 0;
    virtual void confirmKeyFailed() = 0;
    virtual void confirmKeySuccess() = 0;
};

// One of the nine dots of the pad.
class KZGestureDot : public QLabel {
    Q_OBJECT
public:
    static constexpr int kSize = 60;

    KZGestureDot(int number, QWidget *parent);
    int tag() const { return m_tag; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

private:
    int m_tag;
    bool m_highlighted = false;
};

// The 3 x 3 pattern pad of the gesture lock. When the finger lifts it turns
// the pattern into its stored text and sets, confirms or checks it, by mode.
class KZLockScreenView : public QWidget {
    Q_OBJECT
public:
    // Modes (passwdStyle).
    enum Style : int { SetFirst = 0, SetConfirm = 1, TakeAsFirst = 2, Unlock = 3, UnlockAfterFailure = 4, Accept = 5 };
    // The dots are added column by column; the layout relies on that order.
    static constexpr int kAddingOrder[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};

    static constexpr const char *kPatternKey = "KeyForCurrentPatternToUnlock";
    static constexpr const char *kPatternTempKey = "KeyForCurrentPatternToUnlockTemp";
    // The pattern texts are kept under those keys in this keychain item, not
    // in the plain defaults file; one found there (older builds) moves to
    // the keychain when it is first read.
    static constexpr const char *kPatternItem = "com.app.gesture";
    static constexpr int kMinimumDots = 4;

    // The stored text under the key; nullopt when there is none (the lock is
    // off for kPatternKey).
    static std::optional<QString> storedPattern(const char *key = kPatternKey);
    static void storePattern(const QString &text, const char *key);
    static void removePattern(const char *key = kPatternKey);

    explicit KZLockScreenView(QWidget *parent = nullptr);
    ~KZLockScreenView() override;

    LockScreenDelegate *delegate() const { return m_delegate; }
    void setDelegate(LockScreenDelegate *delegate) { m_delegate = delegate; }
    int passwdStyle() const { return m_passwdStyle; }
    void setPasswdStyle(int style) { m_passwdStyle = style; }
    quint64 errorCount() const { return m_errorCount; }
    void setErrorCount(quint64 count) { m_errorCount = count; }
    QList<int> paths() const { return m_paths; }
    void setPaths(const QList<int> &paths) { m_paths = paths; }
    QString aesString() const { return m_aesString; }

    // The stored text of the current pattern; also sets aesString.
    QString getKey();
    // The digest text of a text: SM3, each byte as "%x".
    static QString sm3Algorithm(const QString &text);
    static QColor setUIColorForTheme(const QString &themeKey);

    void clearDotViews();
    void addDotView(KZGestureDot *dot);
    void drawLineFromLastDotTo(const QPointF &point);

    QList<KZGestureDot *> dots() const { return m_dots; }
    // Centre of the dot with the given number (1..9), in pad coordinates.
    QPoint dotCenter(int number) const;

    // The stroke, as the touch or mouse handlers report it.
    void touchesBegan(const QPointF &point);
    void touchesMoved(const QPointF &point);
    void touchesEnded();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutDots();

    LockScreenDelegate *m_delegate = nullptr;
    int m_passwdStyle = SetFirst;
    quint64 m_errorCount = 0;
    QList<int> m_paths;
    QList<KZGestureDot *> m_dots;
    QList<QPointer<KZGestureDot>> m_dotViews;
    std::optional<QPointF> m_trackPointValue;
    QString m_aesString;
};

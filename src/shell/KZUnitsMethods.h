#pragma once

#include <QColor>
#include <QImage>
#include <QJsonValue>
#include <QPixmap>
#include <QString>

#include <functional>

class NavigationController;
class ViewController;

// Helpers that many pages share: navigation-bar buttons, a one-button alert,
// the halves of a type id, the web-app opener, sizes of files and folders,
// the Documents folder, the kind check of answer values and a colour image.
// Class operations only, no state; main thread.
class KZUnitsMethods {
public:
    // What dealJsonFromServer expects. Decoded answers can always be changed
    // here, so the changeable kinds accept what the plain ones accept.
    enum class JsonKind { Text, Array, Dictionary, MutableArray, MutableDictionary, Other };

    // The resource folder that the message centre opens from.
    static constexpr const char *kMsgCenterAppId = "MsgCenter";
    static constexpr const char *kBindAccountPage = "bindAccount.html";

    // A 50 x 25 right bar button with the title on the theme's backgrounds;
    // the image is not used.
    static void drawTheRightBarBtn(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                   const QPixmap &bgImage = {});
    // The back button (the bundle image "back") as the page's left item.
    static void drawBackBarBtnItem(ViewController *page, std::function<void()> function);
    // A left item with the title, right-aligned, on the stretched image.
    static void drawBackBarBtnItem(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                   const QPixmap &bgImage);

    // An alert titled with the text, no message, the one button "知道了".
    static void apperaUIAlterView(const QString &text);

    // The user type (first four characters) and the app type (last four) of an
    // eight-character type id; 0, logged, for any other length.
    static qint32 getUserTypeByTypeId(const QString &typeId);
    static qint32 getAppTypeByTypeId(const QString &typeId);

    // Opens the installed web app in its container on the stack: customer
    // number chosen (the account list fetched first when none is loaded), the
    // binding page when the user has none of the app's type, behaviour event
    // "4". Refused while a web app is on screen.
    static void goAppWebViewByAppId(const QString &appId, NavigationController *navigationController);
    // The same starting at the given page (which must lie inside the app's
    // folder); no behaviour event.
    static void goAppWebViewByAppId(const QString &appId, NavigationController *navigationController,
                                    const QString &htmlPage);
    // Opens a web app that the bundle carries in the folder of that name.
    static void goAppWebViewByPath(const QString &path, NavigationController *navigationController);

    // The app's description forbids deleting it; false when not installed.
    static bool appForbiddenDelete(const QString &appId);

    // Size in bytes; 0 when nothing is at the path.
    static qint64 fileSizeAtPath(const QString &path);
    // The sizes of everything below the folder, at every depth, added up.
    static qint64 folderSizeAtPath(const QString &path);
    // "1023B", "1.0KB", "1.00MB", "1.000GB".
    static QString bytesToAvaiUnit(qint32 bytes);

    // The Documents folder, made when missing.
    static QString userFilePath();

    // Whether the value has the expected kind; an absent value passes as a
    // text (blank), an array or a changeable array.
    static bool dealJsonFromServer(JsonKind kind, const QJsonValue &value);

    // A 1 x 1 image of the colour.
    static QImage createImageWithColor(const QColor &color);
};

#pragma once

#include "HybridPlugin.h"

#include <optional>

// Sends one file to the platform ("category/upload.do") in one request: part
// "ipk" with the signed upload headers. Only files the page may read (see
// KZPickedFiles) go out.
class KZCDVFileUpload : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVFileUpload(CommandDelegate *commandDelegate);

    // [0] a picked file's token, an absolute path or a file URL. Later, with
    // keep-callback: OK without message when the platform took the file,
    // ERROR without message when the request failed or the platform refused
    // it. At once: status 6 with the number 1 when no path can be made (a
    // photo-library address: there is no photo library here), status 6 with
    // the read error's text, ERROR for a file the page may not read.
    void fileUpload(const PluginCommand &command);

    struct Source {
        QString path;
        QString fileName;
    };
    // The file and the name it is sent under; nullopt when [0] gives no path.
    static std::optional<Source> sourceOf(const QString &argument, CommandDelegate *delegate);
};

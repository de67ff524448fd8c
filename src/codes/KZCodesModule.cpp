// The codes module: libqrencode and ZBar behind KZCodeFunctions. The programs
// load it on the first code drawn or read, so start-up maps neither library
// nor what ZBar pulls in (V4L, JPEG).

#include "KZCodeFunctions.h"

#include <qrencode.h>
#include <zbar.h>

#include <memory>
#include <string>

namespace {

struct QRcodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

int encodeQR(const QByteArray &bytes, QByteArray *modules)
{
    if (bytes.isEmpty())
        return 0;
    const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_L));
    if (!code)
        return 0;
    if (modules)
        *modules = QByteArray(reinterpret_cast<const char *>(code->data), qsizetype(code->width) * code->width);
    return code->width;
}

QList<std::pair<QString, QByteArray>> scan(const QByteArray &grey, int width, int height)
{
    QList<std::pair<QString, QByteArray>> found;
    if (width <= 0 || height <= 0 || grey.size() < qsizetype(width) * height)
        return found;
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as they are, not converted by ZBar's guess of their encoding.
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::Image frame(unsigned(width), unsigned(height), "Y800", grey.constData(), unsigned(qsizetype(width) * height));
    if (scanner.scan(frame) > 0) {
        for (zbar::Image::SymbolIterator symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol) {
            const std::string data = symbol->get_data();
            found.append(
                {QString::fromStdString(symbol->get_type_name()), QByteArray(data.data(), qsizetype(data.size()))});
        }
    }
    // The pixels belong to the caller.
    frame.set_data(nullptr, 0);
    return found;
}

const KZCodeFunctions kFunctions = {KZCodeFunctions::kVersion, encodeQR, scan};

} // namespace

extern "C" Q_DECL_EXPORT const KZCodeFunctions *kz_code_functions()
{
    return &kFunctions;
}

#include "platform/image/ImageExtensions.h"

namespace kerravine::image {

const QSet<QString>& rawExtensions() {
    static const QSet<QString> extensions = {
        QStringLiteral("3fr"), QStringLiteral("arw"), QStringLiteral("cr2"), QStringLiteral("cr3"),
        QStringLiteral("dng"), QStringLiteral("erf"), QStringLiteral("fff"), QStringLiteral("iiq"),
        QStringLiteral("kdc"), QStringLiteral("mef"), QStringLiteral("mos"), QStringLiteral("mrw"),
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("orf"), QStringLiteral("pef"),
        QStringLiteral("raf"), QStringLiteral("raw"), QStringLiteral("rw2"), QStringLiteral("rwl"),
        QStringLiteral("sr2"), QStringLiteral("srf"), QStringLiteral("srw"), QStringLiteral("x3f")};
    return extensions;
}

const QSet<QString>& photoExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> s = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"),
                           QStringLiteral("png"), QStringLiteral("tif"),  QStringLiteral("tiff")};
        s.unite(rawExtensions());
        return s;
    }();
    return extensions;
}

std::string lowerExtension(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext;
    for (const char c : fileName.substr(dot + 1)) {
        if (static_cast<unsigned char>(c) >= 0x80) return {};
        ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return ext;
}

}  // namespace kerravine::image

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

}  // namespace kerravine::image

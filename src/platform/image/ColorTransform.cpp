// Embedded ICC profiles to sRGB through Little CMS. Transforms are cached by profile bytes:
// a folder of photos from one camera shares one profile.
#include "platform/image/ColorTransform.h"

#include <lcms2.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kerravine::image::detail {

namespace {

using Transform = std::shared_ptr<void>;  // cmsHTRANSFORM; null: nothing to do

Transform makeTransform(const QByteArray& icc) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (in == nullptr) return {};
    Transform result;
    char description[64] = {};
    cmsGetProfileInfoASCII(in, cmsInfoDescription, "en", "US", description, sizeof description);
    // sRGB profiles under their usual names convert to themselves: skip the work.
    const bool isSrgb = std::strncmp(description, "sRGB", 4) == 0;
    if (!isSrgb && cmsGetColorSpace(in) == cmsSigRgbData) {
        cmsHPROFILE out = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        cmsCloseProfile(out);
        if (t != nullptr) result = Transform(t, [](void* p) { cmsDeleteTransform(p); });
    }
    cmsCloseProfile(in);
    return result;
}

Transform transformFor(const QByteArray& icc) {
    static std::mutex mutex;
    static std::map<QByteArray, Transform> cache;
    {
        std::lock_guard lock(mutex);
        if (const auto it = cache.find(icc); it != cache.end()) return it->second;
    }
    Transform t = makeTransform(icc);
    std::lock_guard lock(mutex);
    if (cache.size() >= 32) cache.clear();  // holders keep their transforms alive
    cache.emplace(icc, t);
    return t;
}

}  // namespace

void convertToSrgb(QImage& image, const QByteArray& icc) {
    if (icc.isEmpty() || image.isNull()) return;
    const Transform t = transformFor(icc);
    if (!t) return;
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        cmsDoTransform(t.get(), line, line, cmsUInt32Number(image.width()));
    }
}

QByteArray rgbProfile(const double p[8]) {
    const cmsCIExyY white{p[6], p[7], 1.0};
    const cmsCIExyYTRIPLE primaries{{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    QByteArray bytes;
    cmsUInt32Number size = 0;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    if (curve != nullptr) cmsFreeToneCurve(curve);
    return bytes;
}

}  // namespace kerravine::image::detail

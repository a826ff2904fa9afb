/*
 * Writes and reads the learned data as one binary block: a fixed header, five arrays of 16-bit
 * floats and a checksum, all low byte first. serialize() and parse() must agree on the order and
 * size of every field, since the arrays carry no lengths of their own. featurePrintModel() reads
 * the file once per process and remembers either the model or the reason it was refused.
 */
#include "similarity/visual/FeaturePrintModel.h"

#include "similarity/visual/FeaturePrint.h"

#include <QFile>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace kerravine {

namespace {

constexpr char kMagic[8] = {'K', 'R', 'V', 'F', 'P', 'R', 'N', 'T'};
// Offsets in the header: magic at 0, revision at 8, descriptor length at 12, the three shape
// numbers at 16, 20 and 24, and the value encoding at 28, for 32 bytes in all.
constexpr size_t kHeaderSize = 8 + 6 * 4;
constexpr uint32_t kHalfEncoding = 1;

uint64_t fnv1a64(const char* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        // The cast matters: where char is signed, a byte above 127 would otherwise flip the upper
        // bits too, and the sum would differ between platforms.
        h ^= uint8_t(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Rebiases the exponent from 127 to 15 and keeps the top 10 mantissa bits, so 1.0 becomes 0x3c00.
// Values too small for a normal half become subnormal, and those below 2^-25 become a signed zero.
// Anything too large, NaN included, turns into infinity.
uint16_t toHalf(float f) {
    const uint32_t x = std::bit_cast<uint32_t>(f);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const int exponent = int((x >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = x & 0x7fffffu;
    if (exponent >= 31) return uint16_t(sign | 0x7c00u);  // the values are far below 65504
    if (exponent <= 0) {
        if (exponent < -10) return uint16_t(sign);
        mantissa |= 0x800000u;
        // Counts in steps of 2^-24 with the implicit leading 1 made explicit. For 2^-15 the
        // exponent is 0 and the shift 14, giving 0x800000 >> 14 = 512, and 512 * 2^-24 is 2^-15
        // again.
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        if ((mantissa >> (shift - 1)) & 1u) ++half;  // round half up
        return uint16_t(sign | half);
    }
    uint32_t half = sign | (uint32_t(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half;  // round half up; a carry moves into the exponent
    return uint16_t(half);
}

float fromHalf(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float v = std::ldexp(float(mantissa), -24);
        return sign ? -v : v;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // 112 is 127 - 15, the difference of the two biases: 0x3c00 has exponent 15, which becomes
    // 127, so the result is 1.0.
    return std::bit_cast<float>(sign | (uint32_t(exponent + 112) << 23) | (mantissa << 13));
}

void putU32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
}

uint32_t getU32(const char* p) {
    uint32_t v = 0;
    // Going through uint8_t prevents sign extension, which would fill the higher bytes with ones
    // for any byte above 127.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}

// One term per array, in file order. An array added to serialize() needs a term here too, or
// parse() will refuse the file for its length.
size_t valueCount(const FeaturePrintModelShape& s) {
    return size_t(kSiftDimensions) + size_t(s.localDims) * kSiftDimensions + size_t(s.clusters) * size_t(s.localDims) +
           size_t(s.aggregateDims()) + size_t(s.printDims) * size_t(s.aggregateDims());
}

// Must not return: parse() relies on each refusal to stop it before it reads further.
[[noreturn]] void refuse(const QString& name, const QString& reason) {
    throw FeaturePrintModelError(
        QStringLiteral("The feature print data file %1 cannot be used: %2.").arg(name, reason).toStdString());
}

}  // namespace

// Each array must already have the size that `shape` implies, as only the shape is recorded.
QByteArray FeaturePrintModel::serialize(int64_t revision) const {
    QByteArray out(kMagic, sizeof kMagic);
    putU32(out, uint32_t(revision));
    putU32(out, kSiftDimensions);
    putU32(out, uint32_t(shape.localDims));
    putU32(out, uint32_t(shape.clusters));
    putU32(out, uint32_t(shape.printDims));
    putU32(out, kHalfEncoding);
    auto put = [&out](const std::vector<float>& values) {
        for (float v : values) {
            const uint16_t h = toHalf(v);
            out.append(char(h & 0xff));
            out.append(char(h >> 8));
        }
    };
    put(localMean);
    put(localBasis.data);
    put(centroids.data);
    put(imageMean);
    put(imageBasis.data);
    // Taken before its own 8 bytes are appended, so it covers the header and all values, the same
    // range that parse() hashes.
    const uint64_t sum = fnv1a64(out.constData(), size_t(out.size()));
    for (int i = 0; i < 8; ++i) out.append(char((sum >> (8 * i)) & 0xff));
    return out;
}

FeaturePrintModel FeaturePrintModel::parse(const QByteArray& bytes, const QString& name, int64_t revision,
                                           const FeaturePrintModelShape& expected) {
    const size_t size = size_t(bytes.size());
    const char* p = bytes.constData();
    // Comparing no more bytes than there are lets an empty or cut-off file pass this test and be
    // reported as truncated by the next one, which also makes the fixed header offsets readable.
    if (std::memcmp(p, kMagic, std::min(size, sizeof kMagic)) != 0) refuse(name, QStringLiteral("it is not a feature print data file"));
    if (size < kHeaderSize + 8) refuse(name, QStringLiteral("it is truncated"));
    const uint32_t fileRevision = getU32(p + 8);
    if (fileRevision != uint32_t(revision))
        refuse(name, QStringLiteral("it holds print revision %1, not %2").arg(fileRevision).arg(revision));
    const FeaturePrintModelShape shape{int(getU32(p + 16)), int(getU32(p + 20)), int(getU32(p + 24))};
    if (getU32(p + 12) != uint32_t(kSiftDimensions) || !(shape == expected) || getU32(p + 28) != kHalfEncoding)
        refuse(name, QStringLiteral("its dimensions %1 x %2 x %3 are not the print's %4 x %5 x %6")
                         .arg(shape.localDims).arg(shape.clusters).arg(shape.printDims)
                         .arg(expected.localDims).arg(expected.clusters).arg(expected.printDims));
    // By now the shape equals the expected one, so the size does not depend on arbitrary numbers
    // from the file. The exact length is settled before the checksum is read from the last 8
    // bytes.
    const size_t needed = kHeaderSize + 2 * valueCount(shape) + 8;
    if (size < needed) refuse(name, QStringLiteral("it is truncated (%1 of %2 bytes)").arg(size).arg(needed));
    if (size > needed) refuse(name, QStringLiteral("it has %1 bytes more than its dimensions need").arg(size - needed));
    uint64_t stored = 0;
    for (int i = 0; i < 8; ++i) stored |= uint64_t(uint8_t(p[needed - 8 + size_t(i)])) << (8 * i);
    if (fnv1a64(p, needed - 8) != stored) refuse(name, QStringLiteral("its checksum does not match its contents"));

    FeaturePrintModel m;
    m.shape = shape;
    size_t at = kHeaderSize;
    // Each call moves the shared position `at` forward, so the calls below must follow the order
    // of the put() calls in serialize().
    auto take = [&](size_t count) {
        std::vector<float> v(count);
        for (float& f : v) {
            f = fromHalf(uint16_t(uint8_t(p[at]) | (uint16_t(uint8_t(p[at + 1])) << 8)));
            at += 2;
        }
        return v;
    };
    auto rows = [&](int r, int c) { return opencv::Rows{r, c, take(size_t(r) * size_t(c))}; };
    m.localMean = take(kSiftDimensions);
    m.localBasis = rows(shape.localDims, kSiftDimensions);
    m.centroids = rows(shape.clusters, shape.localDims);
    m.imageMean = take(size_t(shape.aggregateDims()));
    m.imageBasis = rows(shape.printDims, shape.aggregateDims());
    return m;
}

FeaturePrintModel FeaturePrintModel::load(const QString& path, int64_t revision, const FeaturePrintModelShape& expected) {
    QFile file(path);
    if (!file.exists()) refuse(path, QStringLiteral("it is missing"));
    if (!file.open(QIODevice::ReadOnly)) refuse(path, QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    return parse(file.readAll(), path, revision, expected);
}

namespace {

// After loading, either `model` is set or `problem` holds the reason.
struct Loaded {
    std::optional<FeaturePrintModel> model;
    QString problem;
};

// The static is initialised once, even with several threads calling. The error is caught inside
// because an exception leaving the initialiser would make the next call read the file again. A
// file replaced later is noticed only by a new process.
const Loaded& loaded() {
    static const Loaded l = [] {
        Loaded out;
        try {
            out.model = FeaturePrintModel::load(QString::fromUtf8(kFeaturePrintModelFile), kFeaturePrintRevision, kFeaturePrintShape);
        } catch (const FeaturePrintModelError& e) {
            out.problem = QString::fromStdString(e.what());
        }
        return out;
    }();
    return l;
}

}  // namespace

// Throws a fresh error with the remembered reason on each call after a failed load. The reference
// stays valid until the program's static objects are destroyed.
const FeaturePrintModel& featurePrintModel() {
    const Loaded& l = loaded();
    if (!l.model) throw FeaturePrintModelError(l.problem.toStdString());
    return *l.model;
}

// Empty when the model is usable. The first call loads the file, so the state can be checked
// without handling an exception.
QString featurePrintModelProblem() { return loaded().problem; }

}  // namespace kerravine

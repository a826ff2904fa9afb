#include "records/Photo.h"

#include <functional>

namespace kerravine {

size_t qHash(const Photo& p, size_t seed) noexcept {
    size_t h = qHash(p.url, seed);
    h = qHashMulti(h, p.bytes, p.width, p.height, p.date.has_value());
    if (p.date) h = qHashMulti(h, std::hash<double>{}(*p.date));
    return h;
}

}  // namespace kerravine

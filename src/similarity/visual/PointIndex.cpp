#include "similarity/visual/PointIndex.h"

#include <immintrin.h>

namespace kerravine::point_scan {

namespace {

constexpr int kLanes = PointIndex::kLanes;
constexpr int kChunk = PointIndex::kChunk;
static_assert(kLanes == 8, "a panel is one AVX or two SSE vectors");

// Both versions sum each lane in coordinate order with separate multiplies and adds (no
// fused multiply-add), so their totals are the very sums AnchorBounds::bound makes.

}  // namespace

size_t scanSse2(const Panels& p, int64_t begin, int64_t end, const float* queries, int batch, const float* limits,
                Hit* out) {
    size_t hits = 0;
    const int stride = p.chunks * kChunk;
    for (int64_t panel = begin; panel < end; ++panel) {
        const int present = (1 << int(std::min<int64_t>(kLanes, p.count - panel * kLanes))) - 1;
        for (int j = 0; j < batch; ++j) {
            const __m128 limit = _mm_set1_ps(limits[j]);
            const float* q = queries + size_t(j) * size_t(stride);
            __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
            int in = 0;
            for (int c = 0; c < p.chunks; ++c) {
                const float* slab = p.slabs[c] + size_t(panel) * size_t(kChunk * kLanes);
                for (int k = 0; k < kChunk; ++k) {
                    const __m128 x = _mm_set1_ps(q[c * kChunk + k]);
                    const __m128 tlo = _mm_sub_ps(x, _mm_loadu_ps(slab + k * kLanes));
                    const __m128 thi = _mm_sub_ps(x, _mm_loadu_ps(slab + k * kLanes + 4));
                    lo = _mm_add_ps(lo, _mm_mul_ps(tlo, tlo));
                    hi = _mm_add_ps(hi, _mm_mul_ps(thi, thi));
                }
                in = (_mm_movemask_ps(_mm_cmple_ps(lo, limit)) | _mm_movemask_ps(_mm_cmple_ps(hi, limit)) << 4) & present;
                if (!in) break;
            }
            for (; in; in &= in - 1) out[hits++] = Hit{j, int32_t(panel * kLanes + __builtin_ctz(unsigned(in)))};
        }
    }
    return hits;
}

namespace {

// Two queries side by side: each lane's sum is one long chain of adds, so one query alone
// would wait on it at every coordinate. A group goes on while any of its queries is open,
// so more than two would mostly scan slabs that one of them alone needs.
__attribute__((target("avx2"))) size_t scanAvx2(const Panels& p, int64_t begin, int64_t end, const float* queries,
                                                 int batch, const float* limits, Hit* out) {
    constexpr int kGroup = 2;
    size_t hits = 0;
    const int stride = p.chunks * kChunk;
    for (int64_t panel = begin; panel < end; ++panel) {
        const int present = (1 << int(std::min<int64_t>(kLanes, p.count - panel * kLanes))) - 1;
        for (int first = 0; first < batch; first += kGroup) {
            __m256 limit[kGroup], sum[kGroup];
            const float* q[kGroup];
            int in[kGroup];
            for (int g = 0; g < kGroup; ++g) {
                // Places past the batch repeat its last query with a limit nothing meets.
                const int j = std::min(first + g, batch - 1);
                limit[g] = _mm256_set1_ps(first + g < batch ? limits[j] : -1.0f);
                q[g] = queries + size_t(j) * size_t(stride);
                sum[g] = _mm256_setzero_ps();
                in[g] = 0;
            }
            for (int c = 0; c < p.chunks; ++c) {
                const float* slab = p.slabs[c] + size_t(panel) * size_t(kChunk * kLanes);
                for (int k = 0; k < kChunk; ++k) {
                    const __m256 x = _mm256_loadu_ps(slab + k * kLanes);
#pragma GCC unroll 2
                    for (int g = 0; g < kGroup; ++g) {
                        const __m256 t = _mm256_sub_ps(_mm256_set1_ps(q[g][c * kChunk + k]), x);
                        sum[g] = _mm256_add_ps(sum[g], _mm256_mul_ps(t, t));
                    }
                }
                int open = 0;
#pragma GCC unroll 2
                for (int g = 0; g < kGroup; ++g) {
                    in[g] = _mm256_movemask_ps(_mm256_cmp_ps(sum[g], limit[g], _CMP_LE_OQ)) & present;
                    open |= in[g];
                }
                if (!open) break;
            }
            for (int g = 0; g < kGroup && first + g < batch; ++g)
                for (int m = in[g]; m; m &= m - 1)
                    out[hits++] = Hit{first + g, int32_t(panel * kLanes + __builtin_ctz(unsigned(m)))};
        }
    }
    return hits;
}

using Scan = size_t (*)(const Panels&, int64_t, int64_t, const float*, int, const float*, Hit*);

Scan chosen() {
    static const Scan scan = __builtin_cpu_supports("avx2") ? scanAvx2 : scanSse2;
    return scan;
}

}  // namespace

size_t scan(const Panels& panels, int64_t begin, int64_t end, const float* queries, int batch, const float* limits,
            Hit* out) {
    return chosen()(panels, begin, end, queries, batch, limits, out);
}

}  // namespace kerravine::point_scan

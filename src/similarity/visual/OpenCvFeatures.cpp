#include "similarity/visual/OpenCvFeatures.h"

#include "platform/Errors.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace kerravine::opencv {

namespace {

cv::Mat view(const Rows& r) {
    return cv::Mat(r.rows, r.cols, CV_32F, const_cast<float*>(r.data.data()));
}

Rows copyOf(const cv::Mat& m) {
    Rows r;
    r.rows = m.rows;
    r.cols = m.cols;
    r.data.resize(size_t(m.rows) * size_t(m.cols));
    cv::Mat dst(m.rows, m.cols, CV_32F, r.data.data());
    m.convertTo(dst, CV_32F);
    return r;
}

LocalDescriptors siftOf(const uint8_t* gray, int width, int height, int stride, std::span<const LocalGrid> grids) {
    const cv::Mat image(height, width, CV_8U, const_cast<uint8_t*>(gray), size_t(stride));
    std::vector<cv::KeyPoint> points;
    std::vector<int> halfWindow;
    for (const LocalGrid& g : grids) {
        // SIFT's window reaches about 2.6 sizes from the centre; keep it inside.
        const int margin = int(std::ceil(g.size * 2.6f));
        const int nx = (width - 2 * margin) / g.step + 1, ny = (height - 2 * margin) / g.step + 1;
        if (nx <= 0 || ny <= 0) continue;
        const float x0 = (float(width) - float((nx - 1) * g.step)) / 2, y0 = (float(height) - float((ny - 1) * g.step)) / 2;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                points.emplace_back(x0 + float(i * g.step), y0 + float(j * g.step), g.size, 0.0f);
                halfWindow.push_back(int(std::lround(g.size * 2.0f)));
            }
    }
    LocalDescriptors result;
    Rows& out = result.rows;
    out.cols = 128;
    if (points.empty()) return result;
    // Prints are made on several threads already; OpenCV's own threads would only contend.
    static std::once_flag serial;
    std::call_once(serial, [] { cv::setNumThreads(1); });
    // One octave of three layers: the given keypoints sit at octave 0, so no more is built.
    thread_local cv::Ptr<cv::SIFT> sift = cv::SIFT::create(0, 3);
    cv::Mat descriptors;
    const size_t before = points.size();
    sift->compute(image, points, descriptors);
    if (points.size() != before) throw std::logic_error("SIFT dropped grid keypoints");
    out.rows = descriptors.rows;
    out.data.resize(size_t(out.rows) * 128);
    for (int r = 0; r < descriptors.rows; ++r) {
        const float* d = descriptors.ptr<float>(r);
        double sum = 0;
        for (int c = 0; c < 128; ++c) sum += d[c];
        float* o = out.data.data() + size_t(r) * 128;
        const double inv = sum > 0 ? 1.0 / sum : 0.0;
        for (int c = 0; c < 128; ++c) o[c] = float(std::sqrt(double(d[c]) * inv));
    }
    // Mean gradient magnitude over each window, from an integral image of |dx| + |dy|.
    cv::Mat dx, dy, magnitude, sums;
    cv::Sobel(image, dx, CV_32F, 1, 0, 3, 0.125);
    cv::Sobel(image, dy, CV_32F, 0, 1, 3, 0.125);
    magnitude = cv::abs(dx) + cv::abs(dy);
    cv::integral(magnitude, sums, CV_64F);
    result.contrast.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const int r = halfWindow[i];
        const int x0 = std::clamp(int(points[i].pt.x) - r, 0, width), x1 = std::clamp(int(points[i].pt.x) + r + 1, 0, width);
        const int y0 = std::clamp(int(points[i].pt.y) - r, 0, height), y1 = std::clamp(int(points[i].pt.y) + r + 1, 0, height);
        const double area = double(x1 - x0) * double(y1 - y0);
        const double s = sums.at<double>(y1, x1) - sums.at<double>(y0, x1) - sums.at<double>(y1, x0) + sums.at<double>(y0, x0);
        result.contrast[i] = area > 0 ? float(s / area) : 0.0f;
    }
    return result;
}

}  // namespace

LocalDescriptors denseRootSift(const uint8_t* gray, int width, int height, int stride, std::span<const LocalGrid> grids) {
    // A photo's print fails in our words; OpenCV's own text (source paths, assertion
    // expressions) is only the detail.
    try {
        return siftOf(gray, width, height, stride, grids);
    } catch (const cv::Exception& e) {
        throw Error(domain::kerravine, ErrorCode::unsupported, "The photo’s image features could not be computed (" + e.err + ").");
    }
}

Rows kmeans(const Rows& samples, int k, uint64_t seed) {
    cv::theRNG().state = seed;
    cv::Mat labels, centres;
    cv::kmeans(view(samples), k, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-5), 3,
               cv::KMEANS_PP_CENTERS, centres);
    return copyOf(centres);
}

Pca pca(const Rows& samples, int components) {
    const cv::PCA p(view(samples), cv::noArray(), cv::PCA::DATA_AS_ROW, components);
    Pca out;
    out.mean.assign(p.mean.ptr<float>(0), p.mean.ptr<float>(0) + samples.cols);
    out.vectors = copyOf(p.eigenvectors);
    out.values.assign(p.eigenvalues.ptr<float>(0), p.eigenvalues.ptr<float>(0) + p.eigenvalues.total());
    return out;
}

}  // namespace kerravine::opencv

// Fixtures for the import sheet: photos as real files in a temporary folder, a destination,
// a folder chooser that answers what the test queued, a revealer that records, and file
// operations that can hold a run at the creation of a chosen item's temporary file.
#pragma once

#include "archive/ArchiveFileOps.h"
#include "platform/Errors.h"
#include "support/TestUtil.h"
#include "ui/archive/ArchiveView.h"
#include "ui/kit/FileRevealer.h"

#include <atomic>
#include <deque>
#include <thread>

namespace kerravine::test {

// 2024-05-14 12:00 UTC as seconds since 2001-01-01 UTC.
inline constexpr double kMay2024 = 1715688000.0 - 978307200.0;

class HoldingOps : public ArchiveFileOps {
public:
    // Holds the worker when the `holdAt`-th temporary copy (from 1) is about to be created.
    int createExclusive(const std::filesystem::path& path, mode_t mode) override {
        if (++creates_ == holdAt) {
            held = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ArchiveFileOps::createExclusive(path, mode);
    }
    // Fails the `failReportAt`-th report write (from 1) as a full disk would.
    void writeReport(const std::filesystem::path& path, std::string_view bytes) override {
        if (++reports_ == failReportAt) throw FileError(ENOSPC, path);
        ArchiveFileOps::writeReport(path, bytes);
    }
    std::atomic<int> holdAt{0};
    std::atomic<int> failReportAt{0};
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};

private:
    std::atomic<int> creates_{0};
    std::atomic<int> reports_{0};
};

class RecordingRevealer : public FileRevealer {
public:
    std::optional<QString> reveal(const FileUrl& file) override {
        revealed.append(file);
        return failure;
    }
    std::optional<QString> failure;  // what the desktop answers; none: shown
    QList<FileUrl> revealed;
};

struct ArchiveScene {
    TempDir dir;
    std::filesystem::path sources = dir / "Card";
    std::filesystem::path destination = dir / "Backup";
    PhotoList photos;
    HoldingOps ops;
    RecordingRevealer revealer;
    std::deque<std::optional<FileUrl>> answers;  // what the chooser returns, in turn
    int chooserCalls = 0;

    ArchiveScene() {
        std::filesystem::create_directories(sources);
        std::filesystem::create_directories(destination);
    }

    Photo add(const std::string& name, const std::string& bytes, std::optional<double> date = kMay2024) {
        const auto path = sources / name;
        writeFile(path, bytes);
        Photo p{*FileUrl::fromFsPath(path), int64_t(bytes.size()), 4, 3, date};
        photos.append(p);
        return p;
    }
    // A photo of the library whose file is gone.
    Photo addMissing(const std::string& name) {
        Photo p{*FileUrl::fromFsPath(sources / name), 10, 4, 3, kMay2024};
        photos.append(p);
        return p;
    }
    FileUrl destinationUrl() const { return *FileUrl::fromFsPath(destination); }

    ArchiveViewOptions options() {
        ArchiveViewOptions o;
        o.chooseFolder = [this](QWidget*, const std::optional<FileUrl>&) -> std::optional<FileUrl> {
            ++chooserCalls;
            if (answers.empty()) return std::nullopt;
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
        o.revealer = &revealer;
        o.ops = &ops;
        return o;
    }
    std::unique_ptr<ArchiveView> sheet() {
        auto v = std::make_unique<ArchiveView>(photos, options());
        v->show();
        return v;
    }
    void choose(ArchiveView& v, std::optional<FileUrl> answer) {
        answers.push_back(std::move(answer));
        v.chooseDestination();
    }
    // The run's root folders under the destination.
    std::vector<std::filesystem::path> roots() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(destination)) out.push_back(e.path());
        return out;
    }
};

}  // namespace kerravine::test

// A film editor model over fakes, with helpers that drive it into each state.
#pragma once

#include "film/editor/FakeFilmServices.h"
#include "ui/kit/FileRevealer.h"

#include <memory>

namespace kerravine::test {

class RecordingRevealer : public FileRevealer {
public:
    std::vector<FileUrl> revealed;
    std::optional<QString> reveal(const FileUrl& file) override {
        revealed.push_back(file);
        return failure;
    }
    std::optional<QString> failure;  // what the desktop answers; none: shown
};

struct FilmViewRig : FilmModelRig {
    RecordingRevealer revealer;
};

}  // namespace kerravine::test

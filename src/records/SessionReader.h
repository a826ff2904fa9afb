// SessionReader: library.json read straight into a LibrarySession, in one streaming pass.
#pragma once

#include "records/LibrarySession.h"

#include <string_view>

namespace kerravine {

// Throws JsonError with an English description naming the key.
LibrarySession decodeSession(std::string_view text);

}  // namespace kerravine

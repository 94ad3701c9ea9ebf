#pragma once

#include <string_view>

#include "status.h"

namespace velmo {

// Bodies from clients are nested a few levels deep. Building, copying or
// walking a document nested thousands of levels deep recurses once per level
// and can overflow a worker's stack, so such text is refused before anything
// is built from it.
constexpr int kMaxJsonNesting = 64;

// InvalidArgument when the text nests objects and arrays deeper than
// kMaxJsonNesting; OK otherwise (also for text that is not JSON at all: the
// parser that follows says what is wrong with it).
Status checkJsonNesting(std::string_view text);

}  // namespace velmo

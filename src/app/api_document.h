#pragma once

#include <string_view>

namespace velmo {

// The API's OpenAPI document (docs/openapi.yaml), compiled into the program
// by the build, so the copy a POS developer reads from a shop PC is the one
// that program answers by.
std::string_view storedApiDocument();

}  // namespace velmo

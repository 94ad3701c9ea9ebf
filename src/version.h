#pragma once

namespace velmo {

// Shown in the start-up lines, the log banner and the version reply.
inline constexpr const char* kVersion = "1.0.4";

}  // namespace velmo

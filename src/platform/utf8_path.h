#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::platform {

// Paths to and from UTF-8, the encoding of every text the program handles
// (the environment, .env files, JSON, log lines). Every path that comes from
// such a text goes through pathFromUtf8: the narrow path constructor of the
// Windows C++ library widens by neither the ANSI code page nor UTF-8, and a
// folder such as "Masaüstü" would become a folder of another name.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace velmo::platform

#include "config/dotenv.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

std::string trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return !(name[0] >= '0' && name[0] <= '9');
}

// Strips one pair of matching quotes around a value.
std::string unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

DotEnvText parseDotEnv(std::string_view content) {
  std::istringstream in{std::string(content)};
  DotEnvText parsed;
  std::vector<DotEnvAssignment>& assignments = parsed.assignments;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("export ", 0) == 0) text = trim(text.substr(7));
    size_t eq = text.find('=');
    std::string name = eq == std::string::npos ? std::string() : trim(text.substr(0, eq));
    if (!validName(name)) {
      parsed.badLine = number;
      return parsed;
    }
    assignments.emplace_back(name, unquote(trim(text.substr(eq + 1))));
  }
  return parsed;
}

Status loadDotEnv(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::OK();
  std::ostringstream content;
  content << in.rdbuf();
  // The whole file is parsed first so a malformed line leaves the environment untouched.
  DotEnvText parsed = parseDotEnv(content.str());
  if (parsed.badLine != 0) {
    return Status::InvalidArgument(platform::pathToUtf8(file) + " skipped: line " +
                                   std::to_string(parsed.badLine) + " is not NAME=value");
  }
  for (const auto& [name, value] : parsed.assignments) {
    if (!platform::getEnv(name)) platform::setEnv(name, value);
  }
  return Status::OK();
}

}  // namespace velmo

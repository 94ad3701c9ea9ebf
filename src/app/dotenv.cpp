#include "app/dotenv.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace velmo {
namespace {

using Assignment = std::pair<std::string, std::string>;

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

// Parses the whole file first so a malformed line leaves the environment untouched.
std::optional<std::vector<Assignment>> parse(std::istream& in) {
  std::vector<Assignment> assignments;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("export ", 0) == 0) text = trim(text.substr(7));
    size_t eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = trim(text.substr(0, eq));
    if (!validName(name)) return std::nullopt;
    assignments.emplace_back(name, unquote(trim(text.substr(eq + 1))));
  }
  return assignments;
}

}  // namespace

void loadDotEnv(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  auto assignments = parse(in);
  if (!assignments) return;
  for (const auto& [name, value] : *assignments) {
    if (!platform::getEnv(name)) platform::setEnv(name, value);
  }
}

}  // namespace velmo

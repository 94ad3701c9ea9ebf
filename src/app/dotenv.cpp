/*
 * Reads a .env file into the process environment. parseDotEnv turns the text into name and value
 * pairs or rejects it as a whole, and loadDotEnv applies them only to names that are not set yet.
 * A missing or malformed file changes nothing and is not reported.
 */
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
  // The size check keeps a lone quote from counting as both ends; an unmatched quote stays part of
  // the value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<std::vector<DotEnvAssignment>> parseDotEnv(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<DotEnvAssignment> assignments;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the line feed, so files with Windows line ends still carry this.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    if (content.rfind("export ", 0) == 0) content = trim(content.substr(7));
    size_t eq = content.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = trim(content.substr(0, eq));
    if (!validName(name)) return std::nullopt;
    // Only the first '=' splits, so A=b=c gives "b=c". Blanks are trimmed before the quotes go, so
    // those inside quotes survive, and a # after a value stays in it.
    assignments.emplace_back(name, unquote(trim(content.substr(eq + 1))));
  }
  return assignments;
}

void loadDotEnv(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // The whole file is parsed first so a malformed line leaves the environment untouched.
  auto assignments = parseDotEnv(text.str());
  if (!assignments) return;
  for (const auto& [name, value] : *assignments) {
    // Values from outside win over the file, and within it the first line for a name wins: A=1
    // followed by A=2 leaves 1.
    if (!platform::getEnv(name)) platform::setEnv(name, value);
  }
}

}  // namespace velmo

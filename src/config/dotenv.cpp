/*
 * Reads NAME=value text and puts its settings into the process environment. loadDotEnv takes in
 * the whole file, parseDotEnv splits it at line feeds and passes the lines to readDotEnvLine, and
 * the environment is touched only if no line was malformed. setsDotEnvVariable uses the same line
 * reader, so both agree on what a line sets.
 */
#include "config/dotenv.h"

#include <algorithm>
#include <cctype>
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

std::string_view trim(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t");
  // Without this return, a text of blanks alone would make substr throw, its start being npos.
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  // "A1" is a name, "1A" is not; name[0] exists because the empty name has been refused above.
  return !(name[0] >= '0' && name[0] <= '9');
}

// Strips one pair of matching quotes around a value.
std::string_view unquote(std::string_view value) {
  // The size test keeps a lone quote from serving as both ends. 'a' in quotes becomes a, while "a'
  // with unlike quotes stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

DotEnvLine readDotEnvLine(std::string_view line) {
  // LF goes before CR, so that "A=1\r\n" loses both; a line from std::getline has only the CR
  // left.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view text = trim(line);
  if (text.empty() || text[0] == '#') return {};
  // Trimmed a second time, so that several blanks after "export" do not become part of the name.
  if (text.starts_with("export ")) text = trim(text.substr(7));
  size_t eq = text.find('=');
  std::string_view name = eq == std::string_view::npos ? std::string_view() : trim(text.substr(0, eq));
  // A line without '=' has an empty name and ends here, so eq is a real position below.
  if (!validName(name)) return {DotEnvLine::Kind::malformed, {}};
  // The first '=' divides the line: A=b=c gives A the value b=c. Trimming comes before unquoting,
  // so blanks inside the quotes are kept.
  return {DotEnvLine::Kind::setting, {std::string(name), std::string(unquote(trim(text.substr(eq + 1))))}};
}

bool sameVariableName(std::string_view a, std::string_view b) {
  // The four-iterator form makes names of different length unequal. The unsigned char parameters
  // matter because std::toupper is undefined for negative values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

bool setsDotEnvVariable(std::string_view line, std::string_view name) {
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  DotEnvLine read = readDotEnvLine(line);
  return read.kind == DotEnvLine::Kind::setting && sameVariableName(read.setting.first, name);
}

DotEnvText parseDotEnv(std::string_view content) {
  std::istringstream in{std::string(content)};
  DotEnvText parsed;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    DotEnvLine read = readDotEnvLine(line);
    if (read.kind == DotEnvLine::Kind::malformed) {
      parsed.badLine = number;
      return parsed;
    }
    if (read.kind == DotEnvLine::Kind::setting) parsed.assignments.push_back(std::move(read.setting));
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
    // The test runs again for repeated names, so A=1 followed by A=2 leaves 1; likewise, of
    // several files loaded in turn, the first to set a name wins.
    if (!platform::getEnv(name)) platform::setEnv(name, value);
  }
  return Status::OK();
}

}  // namespace velmo

#include "winsvc/key_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "config/dotenv.h"
#include "platform/durable_file.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

bool sameName(const std::string& name, std::string_view wanted) {
  return std::equal(name.begin(), name.end(), wanted.begin(), wanted.end(), [](unsigned char a, unsigned char b) {
    return std::toupper(a) == std::toupper(b);
  });
}

// Whether the line sets the key when the program reads it.
bool setsKey(std::string_view line) {
  DotEnvText parsed = parseDotEnv(line);
  return parsed.badLine == 0 && parsed.assignments.size() == 1 && sameName(parsed.assignments[0].first, kKeySetting);
}

// What the program takes for the key from the text: the first setting
// (a variable once set is never changed by a later line).
std::optional<std::string> keyAsRead(const DotEnvText& parsed) {
  for (const auto& [name, value] : parsed.assignments) {
    if (sameName(name, kKeySetting)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string textWithLine(const std::optional<std::string>& existing, const std::string& newLine,
                         const std::function<bool(std::string_view)>& replaces) {
  if (!existing) return newLine + "\r\n";
  std::string result;
  bool replaced = false;
  size_t start = 0;
  while (start < existing->size()) {
    size_t end = existing->find('\n', start);
    size_t next = end == std::string::npos ? existing->size() : end + 1;
    std::string_view line(existing->data() + start, next - start);
    if (!replaces(line)) {
      result.append(line);
    } else if (!replaced) {
      // The byte-order mark stays where Notepad put it, and so does the line end.
      if (start == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) result += "\xEF\xBB\xBF";
      result += newLine;
      const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
      result += crlf ? "\r\n" : line.back() == '\n' ? "\n" : "";
      replaced = true;
    }
    start = next;
  }
  if (replaced) return result;
  if (!result.empty() && result.back() != '\n') result += "\r\n";
  return result + newLine + "\r\n";
}

std::string textWithKey(const std::optional<std::string>& existing, const std::string& key) {
  return textWithLine(existing, std::string(kKeySetting) + "=" + key, setsKey);
}

// The line is named by its number only: its text may hold a key.
Result<std::string> checkedTextWithKey(const std::filesystem::path& file, const std::optional<std::string>& existing,
                                       const std::string& key) {
  std::string text = textWithKey(existing, key);
  const DotEnvText parsed = parseDotEnv(text);
  const std::string name = platform::pathToUtf8(file);
  if (parsed.badLine != 0) {
    return Status::InvalidArgument(name + " line " + std::to_string(parsed.badLine) +
                                   " is not NAME=value, so the program would skip the whole file and its key; "
                                   "correct or remove that line and run setup again");
  }
  if (keyAsRead(parsed) != key) {
    return Status::InvalidArgument("the key would not read back unchanged from " + name +
                                   " (it begins or ends with a blank or a quote)");
  }
  return text;
}

Result<std::optional<std::string>> readKeyFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / ".env";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return Status::IOError(platform::pathToUtf8(file) + ": " + ec.message());
    return std::optional<std::string>();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::IOError(platform::pathToUtf8(file) + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return std::optional<std::string>(text.str());
}

Result<std::filesystem::path> writeKeyFile(const std::filesystem::path& folder, const std::string& key) {
  const std::filesystem::path file = folder / ".env";
  Result<std::optional<std::string>> existing = readKeyFile(folder);
  if (!existing.ok()) return existing.status();
  Result<std::string> text = checkedTextWithKey(file, *existing, key);
  if (!text.ok()) return text.status();
  Status written = platform::replaceFileDurably(file, *text, platform::NewFileAccess::kAdministratorsOnly);
  if (!written.ok()) return written;
  return file;
}

}  // namespace velmo

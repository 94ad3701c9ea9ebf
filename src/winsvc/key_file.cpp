#include "winsvc/key_file.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/utf8_path.h"

namespace velmo {
namespace {

bool setsKey(std::string_view line) {
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.remove_prefix(3);
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  const std::string_view name(kKeySetting);
  if (line.substr(0, name.size()) != name) return false;
  size_t equals = line.find_first_not_of(" \t", name.size());
  return equals != std::string_view::npos && line[equals] == '=';
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string textWithKey(const std::optional<std::string>& existing, const std::string& key) {
  std::string keyLine = kKeySetting;
  keyLine.append("=").append(key);
  if (!existing) return keyLine + "\r\n";
  std::string result;
  bool replaced = false;
  size_t start = 0;
  while (start < existing->size()) {
    size_t end = existing->find('\n', start);
    size_t next = end == std::string::npos ? existing->size() : end + 1;
    std::string_view line(existing->data() + start, next - start);
    if (!setsKey(line)) {
      result.append(line);
    } else if (!replaced) {
      // The byte-order mark stays where Notepad put it, and so does the line end.
      if (start == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) result += "\xEF\xBB\xBF";
      result += keyLine;
      const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
      result += crlf ? "\r\n" : line.back() == '\n' ? "\n" : "";
      replaced = true;
    }
    start = next;
  }
  if (replaced) return result;
  if (!result.empty() && result.back() != '\n') result += "\r\n";
  return result + keyLine + "\r\n";
}

Result<std::filesystem::path> writeKeyFile(const std::filesystem::path& folder, const std::string& key) {
  const std::filesystem::path file = folder / ".env";
  const std::filesystem::path staged = folder / ".env.new";
  const std::string text = textWithKey(readWhole(file), key);
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return Status::IOError(platform::pathToUtf8(staged) + ": cannot be written");
  }
  std::error_code ec;
  std::filesystem::rename(staged, file, ec);
  if (ec) {
    std::filesystem::remove(staged, ec);
    return Status::IOError(platform::pathToUtf8(file) + ": " + ec.message());
  }
  return file;
}

}  // namespace velmo

/*
 * Reads, edits and writes the .env that holds the key, keeping the other settings in it.
 * textWithSetting builds the new text from the old one in memory, checkedTextWithKey parses that
 * text as the program would, and writeKeyFile puts it on the disk only if the same key comes out.
 * An absent file travels as an empty optional, distinct from a file without text and from a failed
 * read. The failures name a file, a line number or a length, never the key.
 */
#include "winsvc/key_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "config/dotenv.h"
#include "platform/durable_file.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

// What the program takes for the key from the text: the first setting
// (a variable once set is never changed by a later line).
std::optional<std::string> keyAsRead(const DotEnvText& parsed) {
  for (const auto& [name, value] : parsed.assignments) {
    if (sameVariableName(name, kKeySetting)) return value;
  }
  return std::nullopt;
}

// Characters as a person counts them: the bytes that begin a UTF-8 sequence.
std::size_t characterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx and are left out: é is C3 A9, where C3 masks to C0
  // and counts, and A9 masks to 80 and does not, so it is one character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Status checkNewKey(const std::string& key) {
  // A line break would end the NAME=value line early and leave the rest of the key as a line of
  // its own.
  if (key.find_first_of("\r\n") != std::string::npos) return Status::InvalidArgument("the key holds a line break");
  if (characterCount(key) < kShortestNewKey) {
    return Status::InvalidArgument("the key has " + std::to_string(characterCount(key)) +
                                   " characters; a new key needs at least " + std::to_string(kShortestNewKey));
  }
  return Status::OK();
}

std::string textWithSetting(const std::optional<std::string>& existing, std::string_view name,
                            const std::string& value) {
  const std::string newLine = std::string(name) + "=" + value;
  if (!existing) return newLine + "\r\n";
  std::string result;
  bool replaced = false;
  size_t start = 0;
  while (start < existing->size()) {
    // Each piece keeps its own line feed: in a text of A=1, a line feed and B=2, the pieces are
    // bytes 0 to 4 and 4 to 7, the second without an end.
    size_t end = existing->find('\n', start);
    size_t next = end == std::string::npos ? existing->size() : end + 1;
    std::string_view line(existing->data() + start, next - start);
    // Once replaced is true, a further line that sets the name enters neither branch and so is
    // dropped.
    if (!setsDotEnvVariable(line, name)) {
      result.append(line);
    } else if (!replaced) {
      // The byte-order mark stays where Notepad put it, and so does the line end.
      if (start == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) result += "\xEF\xBB\xBF";
      result += newLine;
      const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
      // A last line without an end gets none here either. back() is valid because next lies past
      // start, so line holds at least one byte.
      result += crlf ? "\r\n" : line.back() == '\n' ? "\n" : "";
      replaced = true;
    }
    start = next;
  }
  if (replaced) return result;
  // Without this, a last line with no end would run into the new setting. An empty file gets no
  // blank line first.
  if (!result.empty() && result.back() != '\n') result += "\r\n";
  return result + newLine + "\r\n";
}

std::string textWithKey(const std::optional<std::string>& existing, const std::string& key) {
  return textWithSetting(existing, kKeySetting, key);
}

// The line is named by its number only: its text may hold a key.
Result<std::string> checkedTextWithKey(const std::filesystem::path& file, const std::optional<std::string>& existing,
                                       const std::string& key) {
  std::string text = textWithKey(existing, key);
  const DotEnvText parsed = parseDotEnv(text);
  const std::string name = platform::pathToUtf8(file);
  // badLine is 0 when no line is bad. The whole text is parsed, so a bad line that was in the file
  // before also stops the write.
  if (parsed.badLine != 0) {
    return Status::InvalidArgument(name + " line " + std::to_string(parsed.badLine) +
                                   " is not NAME=value, so the program would skip the whole file and its key; "
                                   "correct or remove that line and run setup again");
  }
  // An empty optional is unequal to any string, so a key the parser did not find fails here just
  // as one it changed.
  if (keyAsRead(parsed) != key) {
    return Status::InvalidArgument("the key would not read back unchanged from " + name +
                                   " (it begins or ends with a blank or a quote)");
  }
  return text;
}

std::filesystem::path keyFilePath(const std::filesystem::path& folder) { return folder / kDotEnvFileName; }

Result<std::optional<std::string>> readKeyFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = keyFilePath(folder);
  std::error_code ec;
  // exists returns false for a missing file and for one it cannot examine; only ec tells them
  // apart. Taking the second for missing would lead to a new text without the old settings.
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return Status::IOError(platform::pathToUtf8(file) + ": " + ec.message());
    return std::optional<std::string>();
  }
  // Binary mode leaves CR LF as it stands in the file, which textWithSetting needs to repeat a
  // line's own end.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::IOError(platform::pathToUtf8(file) + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return std::optional<std::string>(text.str());
}

Result<std::filesystem::path> writeKeyFile(const std::filesystem::path& folder, const std::string& key) {
  const std::filesystem::path file = keyFilePath(folder);
  Result<std::optional<std::string>> existing = readKeyFile(folder);
  if (!existing.ok()) return existing.status();
  Result<std::string> text = checkedTextWithKey(file, *existing, key);
  if (!text.ok()) return text.status();
  Status written = platform::replaceFileDurably(file, *text, platform::NewFileAccess::kAdministratorsOnly);
  if (!written.ok()) return written;
  return file;
}

}  // namespace velmo

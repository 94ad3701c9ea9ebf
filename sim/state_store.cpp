/*
 * Mirrors the register's memory in a JSON file and remembers the text last read from it or written
 * to it. follow picks the file and hands back what it held, save replaces the file only when the
 * fresh text differs from the remembered one, and forget drops both so that the next follow starts
 * over. Without a file, save does nothing.
 */
#include "state_store.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "memory_json.h"

namespace velmosim {

namespace {

std::string text(const RegisterMemory& memory, const std::optional<OwedPrint>& owed = std::nullopt) {
  nlohmann::ordered_json doc = toJson(memory);
  if (owed) doc["printing"] = {{"offset", owed->offset}, {"text", owed->text}};
  return doc.dump(2) + '\n';
}

std::optional<OwedPrint> owedPrintFromJson(const nlohmann::ordered_json& doc) {
  auto printing = doc.find("printing");
  if (printing == doc.end() || !printing->is_object()) return std::nullopt;
  return OwedPrint{printing->value("offset", std::uint64_t{0}), printing->value("text", std::string())};
}

}  // namespace

std::optional<StateStore::Kept> StateStore::follow(const std::optional<std::filesystem::path>& file,
                                                   const RegisterMemory& current) {
  if (followed_ && file == file_) return std::nullopt;
  followed_ = true;
  file_ = file;
  // Counted as already written, so a missing or unreadable file is replaced only once the memory
  // differs from this text.
  written_ = text(current);
  if (!file_) return std::nullopt;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return std::nullopt;
  // A damaged file must not stop the register; it keeps the memory it has
  // and overwrites the file at the next change.
  try {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in);
    Kept found{memoryFromJson(doc), owedPrintFromJson(doc)};
    // Rebuilt from the parsed values, so formatting differences alone cause no write. The owed
    // print is part of it, so the next save without one differs and clears it.
    written_ = text(found.memory, found.owedPrint);
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void StateStore::save(const RegisterMemory& memory, const std::optional<OwedPrint>& owed) {
  if (!file_) return;
  std::string next = text(memory, owed);
  if (next == written_) return;
  std::filesystem::path staged = *file_;
  staged += ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << next;
    out.flush();
    // Checked after the flush: a failed write keeps the old file and written_, and the next save
    // tries again.
    if (!out) return;
  }
  std::error_code failed;
  std::filesystem::rename(staged, *file_, failed);
  if (!failed) written_ = std::move(next);
}

void StateStore::forget() {
  file_.reset();
  followed_ = false;
  written_.clear();
}

}  // namespace velmosim

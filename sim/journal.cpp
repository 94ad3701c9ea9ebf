#include "journal.h"

#include <fstream>

namespace velmosim {

void Journal::append(const std::optional<std::filesystem::path>& file, const std::string& proc,
                     const nlohmann::ordered_json& args, const nlohmann::ordered_json& result, std::int32_t detail) {
  ++seq_;
  if (!file) return;
  nlohmann::ordered_json line;
  line["seq"] = seq_;
  line["proc"] = proc;
  line["args"] = args.is_null() ? nlohmann::ordered_json::object() : args;
  line["result"] = result;
  line["detail"] = detail;
  // Names come from the caller's bytes, which need not be UTF-8; the line
  // must still be written rather than lost.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::ofstream out(*file, std::ios::app | std::ios::binary);
  out << text << '\n';
  out.flush();
}

}  // namespace velmosim

/*
 * Measures how deep JSON text nests by running a SAX parser over it, without building a document.
 * Opening brackets raise a counter and closing ones lower it, and the verdict is read after the
 * parse ends or is stopped.
 */
#include "json/json_nesting.h"

#include <string>

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

// Counts the depth as the parser goes (it keeps its own nesting on the heap)
// and stops it at the first level too many.
class NestingCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool tooDeep() const { return tooDeep_; }

  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    // Level 64 passes and level 65 sets the flag. Returning false then stops the parser, so no
    // later bracket can overwrite the flag.
    tooDeep_ = ++depth_ > kMaxJsonNesting;
    return !tooDeep_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Status checkJsonNesting(std::string_view text) {
  NestingCheck check;
  // The return value is ignored because it is false for malformed text too; only the flag means
  // too deep.
  nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
  if (!check.tooDeep()) return Status::OK();
  return Status::InvalidArgument("JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
}

}  // namespace velmo

#include "json/json_fields.h"

namespace velmo::jsonfield {

// Out of line: GCC 12 inlines the concatenation into every reader and then
// warns, wrongly, that it may copy more than 2 GiB on 32-bit targets.
Status memberFault(const char* key, const std::string& rule) {
  std::string message = "\"";
  message += key;
  message += "\" ";
  message += rule;
  return Status::InvalidArgument(message);
}

}  // namespace velmo::jsonfield

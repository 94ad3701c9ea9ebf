#include "winsvc/setup.h"

#include "logging/logger.h"

namespace velmo {

void setupAutoStart(const std::string&) {
  fatalf("[SERVICE] \"setup\" needs Windows: the service and its installation exist only there");
}

void unblockDir() {}

}  // namespace velmo

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "sale.h"

namespace velmosim {

// The register's fiscal memory: numbers that must survive a restart.
struct Counters {
  std::uint32_t receiptNo = 0;  // last receipt of the current Z period; 0 right after a Z report
  std::uint32_t zNo = 1;        // the current Z period, closed by the next Z report
  std::uint32_t eruNo = 0;      // last ERU number; never reset
  std::int64_t lastZTime = 0;   // when the last Z report ran (seconds since 1970), 0 for never
  DayTotals day;                // sales of the current Z period
};

// Keeps Counters in the JSON file that VELMOSIM_STATE names. When the
// variable names a different file than before, an existing file's numbers
// are taken over; a file that does not exist yet starts with the numbers in
// memory and is written at the next change.
class CounterStore {
 public:
  void follow(const std::optional<std::filesystem::path>& file, Counters& counters);
  void save(const Counters& counters) const;
  void forget() { file_.reset(); followed_ = false; }

 private:
  std::optional<std::filesystem::path> file_;
  bool followed_ = false;
};

}  // namespace velmosim

#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "driver/records.h"

namespace velmosim {

// The caller's output holders of one call, so a scripted step can fill them
// by name ("out") without the register. Unset holders are null; names that
// the call has no holder for are ignored.
struct Outputs {
  std::int32_t* ecrState = nullptr;
  std::int32_t* saleState = nullptr;
  char* serial = nullptr;  // 13 bytes
  std::uint32_t* zNo = nullptr;
  std::uint32_t* slipNo = nullptr;
  std::uint32_t* blocked = nullptr;
  std::uint64_t* limit = nullptr;
  std::int32_t* value = nullptr;  // date-time words
  velmo::VelmoEcrSaleTotals* totals = nullptr;
  velmo::VelmoSaleReceipt* receipt = nullptr;
  velmo::VelmoEcrVatData* vat = nullptr;
  velmo::VelmoEcrSaleItem* section = nullptr;

  void apply(const nlohmann::json& out) const;
};

}  // namespace velmosim

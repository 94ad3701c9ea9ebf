#include <cmath>
#include <cstdlib>

#include "sale/sale_engine.h"

namespace velmo {
namespace {

bool isSection(std::int64_t section) { return section >= 1 && section <= 8; }

// The item's VAT rate as a whole percent, fraction dropped; saturated so
// that an absurd rate still picks the nearest stored one instead of
// overflowing.
std::int64_t wholeRate(double vat) {
  if (std::isnan(vat)) return 0;
  constexpr double kLimit = 1e15;
  if (vat > kLimit) return static_cast<std::int64_t>(kLimit);
  if (vat < -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(std::trunc(vat));
}

}  // namespace

std::optional<std::map<int, int>> SaleEngine::cachedRateToSection() {
  std::optional<EcrPair> stored = pairing_.stored();
  if (!stored || stored->Sections.empty()) return std::nullopt;
  std::map<int, int> rates;
  for (const SectionRow& row : stored->Sections) rates[row.Rate] = row.Section;
  return rates;
}

std::uint8_t SaleEngine::resolveSection(const SaleItem& item, const std::optional<std::map<int, int>>& rates) {
  if (isSection(item.Section)) return static_cast<std::uint8_t>(item.Section);
  if (!rates) return 1;

  std::int64_t rate = wholeRate(item.Vat);
  if (auto it = rates->find(static_cast<int>(rate)); it != rates->end() && rate == it->first) {
    if (isSection(it->second)) return static_cast<std::uint8_t>(it->second);
  }

  // The nearest stored rate; between two equally near the first found stays.
  int picked = 0;
  std::int64_t best = std::int64_t{1} << 30;
  for (const auto& [stored, section] : *rates) {
    std::int64_t distance = std::llabs(rate - stored);
    if (distance < best) {
      best = distance;
      picked = section;
    }
  }
  return isSection(picked) ? static_cast<std::uint8_t>(picked) : 1;
}

}  // namespace velmo

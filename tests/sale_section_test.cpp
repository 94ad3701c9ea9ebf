// Choosing the register section of a sale line: the line's own section, else
// the stored section whose VAT rate is the line's (or the nearest).

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "sale/sale_request.h"
#include "support/services_fixture.h"

namespace velmo::testing {
namespace {

class SectionChoiceTest : public ServicesTest {
 protected:
  std::uint8_t sectionFor(std::int64_t section, double vat, const std::optional<std::map<int, int>>& rates) {
    SaleItem item;
    item.Section = section;
    item.Vat = vat;
    return services->saleEngine.resolveSection(item, rates);
  }

  void storeSections(std::vector<SectionRow> rows) {
    EcrPair pair = simPairing();
    pair.Sections = std::move(rows);
    ASSERT_TRUE(store->SavePair(pair).ok());
  }
};

TEST_F(SectionChoiceTest, RateMapComesFromTheStoredPairing) {
  EXPECT_FALSE(services->saleEngine.cachedRateToSection().has_value()) << "nothing stored";

  ASSERT_NO_FATAL_FAILURE(storeSections({}));
  EXPECT_FALSE(services->saleEngine.cachedRateToSection().has_value()) << "no section rows";

  ASSERT_NO_FATAL_FAILURE(storeSections({{20, 2, "GENEL"}, {10, 3, ""}, {20, 5, "LATER"}}));
  EXPECT_EQ(services->saleEngine.cachedRateToSection(), (std::map<int, int>{{20, 5}, {10, 3}})) << "a later row wins";
}

TEST_F(SectionChoiceTest, OwnSectionThenExactRateThenNearestRate) {
  const std::map<int, int> rates{{20, 2}, {10, 3}};
  struct Case {
    std::int64_t section;
    double vat;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {5, 20, 5},     // its own section wins over the rate
      {8, 0, 8},      {1, 10, 1},
      {0, 20, 2},     // exact rate
      {0, 20.9, 2},   // the fraction is dropped
      {0, 10, 3},     {0, 18, 2},  // nearest
      {0, 12, 3},     {0, 1000, 2}, {0, -5, 3},
      {9, 20, 2},     // outside 1 to 8: like 0
      {-1, 10, 3},
      {0, 2e9, 1},  // nearer than 2^30 to no stored rate: no pick at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sectionFor(c.section, c.vat, rates), c.expected) << "section " << c.section << " vat " << c.vat;
  }
  std::uint8_t tie = sectionFor(0, 15, rates);
  EXPECT_TRUE(tie == 2 || tie == 3) << int(tie);
}

TEST_F(SectionChoiceTest, WithoutStoredSectionsEveryLineGoesToSectionOne) {
  EXPECT_EQ(sectionFor(0, 20, std::nullopt), 1);
  EXPECT_EQ(sectionFor(4, 20, std::nullopt), 4);
}

// A stored section outside 1 to 8 is never sent; there is no falling back
// to the next nearest rate.
TEST_F(SectionChoiceTest, AStoredSectionOutOfRangeGivesSectionOne) {
  const std::map<int, int> rates{{20, 12}, {10, 3}};
  EXPECT_EQ(sectionFor(0, 20, rates), 1);
  EXPECT_EQ(sectionFor(0, 19, rates), 1);
  EXPECT_EQ(sectionFor(0, 11, rates), 3);
}

}  // namespace
}  // namespace velmo::testing

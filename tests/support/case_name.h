#pragma once

// Names for the rows of parameterised tests. The rows' labels are written for
// people ("first payment in the wrong state"); GoogleTest takes only letters,
// digits and underscores in a test name, so every other character becomes an
// underscore:
//
//   INSTANTIATE_TEST_SUITE_P(Steps, StepTest, ::testing::Values(...), velmo::testing::LabelAsName());

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace velmo::testing {

inline std::string caseName(std::string label) {
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return label;
}

// Names each row after its `label` member.
struct LabelAsName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return caseName(info.param.label);
  }
};

}  // namespace velmo::testing

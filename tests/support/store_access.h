#pragma once

// The pairing store as the tests use it: opened on the system clock, and a
// read that tells apart "nothing stored" and "could not be read".

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/pair_store.h"
#include "platform/clock.h"

namespace velmo::testing {

// Opens the store at path; a failure fails the test and gives none.
inline std::unique_ptr<Store> openStore(const std::filesystem::path& path) {
  Result<std::unique_ptr<Store>> store = NewStore(path, systemClock());
  if (!store.ok()) {
    ADD_FAILURE() << store.status().message();
    return nullptr;
  }
  return std::move(store).value();
}

struct PairRead {
  std::optional<EcrPair> pair;  // none: nothing stored, or unreadable
  std::optional<std::string> error;
};

inline PairRead readPair(Store& store) {
  Result<std::optional<EcrPair>> read = store.GetPair();
  if (!read.ok()) return {std::nullopt, read.status().message()};
  return {*read, std::nullopt};
}

}  // namespace velmo::testing

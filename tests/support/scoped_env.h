#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/environment.h"

namespace velmo::testing {

// One environment variable set (or, with none, removed) for a scope; the old
// value comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), previous_(platform::getEnv(name_)) {
    apply(value);
  }
  ~ScopedEnv() { apply(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      platform::setEnv(name_, *value);
    } else {
      platform::unsetEnv(name_);
    }
  }

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace velmo::testing

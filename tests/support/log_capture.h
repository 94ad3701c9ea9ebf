/*
 * Keeps log lines in memory while an object lives, so that a test can ask what was logged. The
 * constructor hands processLogger() one Sink, whose write strips and stores a line under a mutex.
 * The queries search a copy of that list, so threads that log are held up only while it is copied.
 * The destructor sets a new Stderr output, whatever was set before the capture.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace velmo::testing {

// Collects the process log while alive; restores standard error afterwards.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { processLogger().setOutputs({sink_}); }
  ~LogCapture() { processLogger().setOutputs({std::make_shared<Stderr>()}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Messages without the date prefix and line break.
  std::vector<std::string> messages() const { return sink_->messages(); }

  bool contains(std::string_view fragment) const {
    for (const auto& m : messages()) {
      if (m.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  // Counts messages, not occurrences: a message that holds the fragment twice adds one.
  size_t count(std::string_view fragment) const {
    size_t n = 0;
    for (const auto& m : messages()) {
      if (m.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  class Sink final : public LogOutput {
   public:
    bool write(std::string_view line) override {
      std::lock_guard lock(mu_);
      // A 26-character line that ends in a line break is kept as 5 characters.
      std::string message(line.substr(line.size() >= 20 ? 20 : 0));
      if (!message.empty() && message.back() == '\n') message.pop_back();
      lines_.push_back(std::move(message));
      return true;
    }
    std::vector<std::string> messages() const {
      std::lock_guard lock(mu_);
      return lines_;
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
  };

  class Stderr final : public LogOutput {
   public:
    bool write(std::string_view line) override {
      std::fwrite(line.data(), 1, line.size(), stderr);
      return true;
    }
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace velmo::testing

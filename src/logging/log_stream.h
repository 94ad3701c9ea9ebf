#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace velmo {

// The lines of one live viewer. The writer never waits on it: when 64 lines are
// unread, new ones are dropped for this viewer only.
class ViewerQueue {
 public:
  static constexpr size_t kCapacity = 64;
  // One copy of a line, shared by every viewer it was offered to.
  using Line = std::shared_ptr<const std::string>;

  // Adds a line without waiting; false when the queue was full or closed.
  bool offer(Line line);

  // Waits up to `timeout` for a line. None on timeout or once closed and empty;
  // `closed()` tells which.
  std::optional<std::string> next(std::chrono::milliseconds timeout);

  // Waits up to `timeout` for a line, then takes every line queued, oldest
  // first. Empty on timeout or once closed and empty.
  std::vector<Line> takeAll(std::chrono::milliseconds timeout);

  void close();
  bool closed() const;
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Line> lines_;
  bool closed_ = false;
  // Mirrors lines_.size() (written under mu_), so the writer can pass a full
  // queue by without taking its lock.
  std::atomic<size_t> queued_{0};
};

// Second output of the logger: hands every line, as it is written, to the
// viewers connected at that moment. Viewers get no history.
class LogStream final : public LogOutput {
 public:
  struct Subscription {
    std::int64_t id;
    std::shared_ptr<ViewerQueue> queue;
  };

  bool write(std::string_view line) override;

  Subscription subscribe();
  void unsubscribe(std::int64_t id);
  size_t viewerCount() const;

 private:
  mutable std::mutex mu_;
  std::int64_t subSeq_ = 0;
  std::map<std::int64_t, std::shared_ptr<ViewerQueue>> subs_;
};

// The process-wide live feed.
LogStream& logStream();
std::shared_ptr<LogStream> logStreamOutput();

}  // namespace velmo

#include "logging/log_stream.h"

namespace velmo {

bool ViewerQueue::offer(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || lines_.size() >= kCapacity) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> ViewerQueue::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !lines_.empty(); });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void ViewerQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool ViewerQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t ViewerQueue::size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

bool LogStream::write(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::lock_guard lock(mu_);
  for (auto& [id, queue] : subs_) queue->offer(std::string(line));
  return true;
}

LogStream::Subscription LogStream::subscribe() {
  std::lock_guard lock(mu_);
  auto queue = std::make_shared<ViewerQueue>();
  std::int64_t id = ++subSeq_;
  subs_.emplace(id, queue);
  return {id, queue};
}

void LogStream::unsubscribe(std::int64_t id) {
  std::lock_guard lock(mu_);
  auto it = subs_.find(id);
  if (it == subs_.end()) return;
  it->second->close();
  subs_.erase(it);
}

size_t LogStream::viewerCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

std::shared_ptr<LogStream> logStreamOutput() {
  static auto stream = std::make_shared<LogStream>();
  return stream;
}

LogStream& logStream() { return *logStreamOutput(); }

}  // namespace velmo

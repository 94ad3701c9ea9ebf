#include "logging/log_stream.h"

namespace velmo {

bool ViewerQueue::offer(Line line) {
  // Only the reader shrinks the queue, so a full reading can only be stale
  // by lines it has since taken; that line is then dropped as if it had come
  // a moment earlier.
  if (queued_.load(std::memory_order_relaxed) >= kCapacity) return false;
  bool wasEmpty;
  {
    std::lock_guard lock(mu_);
    if (closed_ || lines_.size() >= kCapacity) return false;
    wasEmpty = lines_.empty();
    lines_.push_back(std::move(line));
    queued_.store(lines_.size(), std::memory_order_relaxed);
  }
  // The reader waits only on an empty queue, so only the first line after it
  // emptied the queue can have a sleeper to wake; sparing the rest keeps the
  // logging worker out of the kernel while a viewer is busy.
  if (wasEmpty) ready_.notify_one();
  return true;
}

std::optional<std::string> ViewerQueue::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !lines_.empty(); });
  if (lines_.empty()) return std::nullopt;
  std::string line = *lines_.front();
  lines_.pop_front();
  queued_.store(lines_.size(), std::memory_order_relaxed);
  return line;
}

std::vector<ViewerQueue::Line> ViewerQueue::takeAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !lines_.empty(); });
  std::vector<Line> taken(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  queued_.store(0, std::memory_order_relaxed);
  return taken;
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
  if (subs_.empty()) return true;
  auto shared = std::make_shared<const std::string>(line);
  for (auto& [id, queue] : subs_) queue->offer(shared);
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

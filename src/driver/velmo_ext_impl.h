#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "driver/call_watch.h"
#include "driver/driver_library.h"
#include "driver/velmo_ext.h"
#include "logging/logger.h"

namespace velmo {

struct VelmoExt::Impl {
  // Guards `loaded` and the whole load sequence; the call thread never takes it.
  mutable std::mutex mu;
  std::string configuredPath;  // VELMOEXT_DLL_PATH as configured; empty: none
  bool loaded = false;
  std::string dllPath;
  std::string loadedVersion;  // as the library gave it while loading
  std::unique_ptr<DriverLibrary> dll;  // never unloaded
  // Set once the binding's calls go to the call thread; read by `call` without
  // `mu`, since a load in progress holds `mu` while it queues the version read.
  std::atomic<bool> workerRunning{false};
  // The library may keep calling the registered callback; its address is kept.
  std::atomic<VelmoStateCallback> stateCb{nullptr};
  std::atomic<DriverCallWatcher*> watcher{nullptr};

  // One call as the watcher sees it, timed from its start.
  struct CallWatch {
    DriverCallWatcher* watcher;
    Clock::time_point started;
    void ended(Proc proc, std::optional<VelmoExtError> result) const {
      if (watcher) watcher->callEnded({proc, result, watcher->callClock().now() - started});
    }
  };
  CallWatch watchCall() const {
    DriverCallWatcher* watching = watcher.load();
    return {watching, watching ? watching->callClock().now() : Clock::time_point{}};
  }

  // The procedure's word, or why there is none; only on the call thread. A
  // procedure the library lacks is logged at each call, in the words the
  // log had when the miss was a failure caught on the call thread, so that
  // what is searched for in shops' logs still matches. Told to the watcher
  // as a call without a result.
  Result<Word> invoke(Proc proc, std::initializer_list<Word> args) {
    CallWatch watch = watchCall();
    Result<Word> word = invokeUnwatched(proc, args);
    watch.ended(proc, std::nullopt);
    return word;
  }

  Result<Word> invokeUnwatched(Proc proc, std::initializer_list<Word> args) {
    Result<Word> word = dll->invoke(proc, args);
    if (!word.ok()) logf("[DLL] worker panic recovered: %s", word.status().message().c_str());
    return word;
  }

  // The procedure's result; for a procedure the library lacks, its
  // missing-procedure result. Left at 0, an X report on a library without
  // one would answer success having printed nothing.
  VelmoExtError result(Proc proc, std::initializer_list<Word> args);
};

// The low 32 bits of a returned word as a driver result.
inline VelmoExtError resultOf(Word word) {
  return static_cast<VelmoExtError>(static_cast<std::int32_t>(static_cast<std::uint32_t>(word)));
}

inline VelmoExtError VelmoExt::Impl::result(Proc proc, std::initializer_list<Word> args) {
  CallWatch watch = watchCall();
  Result<Word> word = invokeUnwatched(proc, args);
  VelmoExtError answer = word.ok() ? resultOf(*word) : missingProcedureResult(proc);
  watch.ended(proc, answer);
  return answer;
}

template <typename T>
Word addressOf(T* holder) {
  return reinterpret_cast<Word>(holder);
}

}  // namespace velmo

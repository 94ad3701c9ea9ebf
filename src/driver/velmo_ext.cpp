#include "driver/velmo_ext.h"

#include <filesystem>
#include <system_error>

#include "driver/c_text.h"
#include "driver/call_thread.h"
#include "driver/dll_path.h"
#include "driver/velmo_ext_impl.h"
#include "logging/logger.h"
#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

std::filesystem::path absoluteOrSame(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

VelmoExt::VelmoExt(std::string configuredPath, platform::FileAccess& access) : impl_(std::make_unique<Impl>()) {
  impl_->configuredPath = std::move(configuredPath);
  impl_->access = &access;
}

VelmoExt::~VelmoExt() = default;

std::unique_ptr<VelmoExt> NewVelmoExt(std::string configuredPath, platform::FileAccess& access) {
  return std::make_unique<VelmoExt>(std::move(configuredPath), access);
}

Status VelmoExt::Load() {
  std::lock_guard lock(impl_->mu);
  if (impl_->loaded) return Status::OK();

  Result<std::filesystem::path> found = resolveDLLPath(impl_->configuredPath);
  if (!found.ok()) return found.status();

  // Loading by the absolute path keeps the loader from searching its own
  // folder list for a bare name; the libraries the driver depends on are
  // looked for beside it and in the system folder only.
  std::filesystem::path absolute = absoluteOrSame(*found);
  // The service runs as SYSTEM: a library that someone else may replace, or
  // put a library it loads beside, runs their code as SYSTEM.
  if (Status only = platform::checkOnlyAdministratorsMayChange(*impl_->access, absolute); !only.ok()) {
    return Status::Unavailable("velmoext.dll refused: " + only.message() +
                               "; put it in a folder only administrators may change (the program folder)");
  }
  Result<platform::LibraryHandle> opened = platform::openLibrary(absolute);
  if (!opened.ok()) return opened.status().withContext("load velmoext.dll");

  std::string path = platform::pathToUtf8(*found);
  impl_->dll = std::make_unique<DriverLibrary>(*opened, path);
  impl_->dllPath = path;
  impl_->loaded = true;
  CallThread::instance();
  impl_->workerRunning = true;

  // Queued directly: Version() waits for `mu`, which this load holds.
  std::string version;
  call([&] {
    Result<Word> word = impl_->invoke(Proc::version, {});
    if (word.ok()) version = cstr(reinterpret_cast<const char*>(*word));
  });
  if (version.empty()) version = "unknown";
  impl_->loadedVersion = version;
  logf("[DLL] loaded from %s version=%s", path.c_str(), version.c_str());
  return Status::OK();
}

bool VelmoExt::Loaded() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loaded;
}

std::string VelmoExt::DLLPath() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dllPath;
}

// A loaded library cannot change, so its version is the one read while
// loading: asking again would queue behind whatever the register is doing.
std::string VelmoExt::Version() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loaded ? impl_->loadedVersion : "not-loaded";
}

std::int32_t VelmoExt::lastErrorDetail() {
  if (!Loaded()) return 0;
  std::int32_t detail = 0;
  call([&] {
    Result<Word> word = impl_->invoke(Proc::errorDetail, {});
    if (word.ok()) detail = resultOf(*word);
  });
  return detail;
}

void VelmoExt::watchCalls(DriverCallWatcher* watcher) { impl_->watcher = watcher; }

void VelmoExt::unwatchCalls(DriverCallWatcher* watcher) {
  DriverCallWatcher* expected = watcher;
  impl_->watcher.compare_exchange_strong(expected, nullptr);
}

void VelmoExt::call(const std::function<void()>& fn) {
  if (!impl_->workerRunning) {
    runRecovering(fn);
    return;
  }
  CallThread::instance().run(fn);
}

VelmoExtError VelmoExt::callIfLoaded(const std::function<VelmoExtError()>& fn) {
  if (!Loaded()) return VelmoNotInitializedError;
  VelmoExtError result = VelmoNoError;
  call([&] { result = fn(); });
  return result;
}

}  // namespace velmo

/*
 * Calls library procedures by their Proc: invoke gets the address through resolve, which fills
 * slots_, and passes the words on to callProcedure.
 */
#include "driver/driver_library.h"

#include <utility>

namespace velmo {

DriverLibrary::DriverLibrary(platform::LibraryHandle handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

platform::ProcAddress DriverLibrary::resolve(Proc proc) {
  platform::ProcAddress& slot = slots_[static_cast<std::size_t>(proc)];
  // A null slot means not found yet, so a missing procedure is looked up again at its next call.
  if (slot == nullptr) slot = platform::librarySymbol(handle_, procedureName(proc));
  return slot;
}

Result<Word> DriverLibrary::invoke(Proc proc, std::initializer_list<Word> args) {
  platform::ProcAddress address = resolve(proc);
  if (address == nullptr) {
    return Status::NotFound(std::string("procedure ") + procedureName(proc) + " not exported by " + path_);
  }
  return callProcedure(address, args.begin(), args.size());
}

}  // namespace velmo

#include <windows.h>

#include "platform/single_instance.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {

bool holdNamedMutex(const std::string& name) {
  // The handle is never closed: the mutex is held until the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, toWide(name).c_str());
  return !(mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
}

}  // namespace velmo::platform

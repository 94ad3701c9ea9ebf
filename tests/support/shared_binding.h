#pragma once

#include "driver/velmo_ext.h"

namespace velmo::testing {

// The one driver binding of the test process, loaded with the simulator
// velmoext.dll of this build. A library is never unloaded and its call thread
// lives until the process ends, so every test shares this one binding, exactly
// as every request of the sidecar shares its one binding.
VelmoExt& sharedBinding();

}  // namespace velmo::testing

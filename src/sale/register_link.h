#pragma once

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "platform/clock.h"

namespace velmo {

// What the steps of a sale talk to: the driver binding, the link to the
// register (for reconnection) and the clock every pause goes through.
struct RegisterLink {
  VelmoExt& ecr;
  EcrConnection& connection;
  Clock& clock;
};

}  // namespace velmo

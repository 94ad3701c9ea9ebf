#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmo {

using IconBytes = std::vector<std::uint8_t>;

// The notification-area icon: the stored picture reduced to 32 x 32 and held
// as the single PNG image of an ICO container. Empty when it cannot be made;
// the tray then shows without an icon of its own.
IconBytes getIconBytes();

// The same from a given picture (PNG bytes).
IconBytes iconBytesFrom(std::string_view picture);

}  // namespace velmo

#pragma once

#include <map>
#include <string_view>

#include "pelix/animation.hpp"

namespace pelix::led {

// Name of every public animation; the hash of the name is its id on the wire.
// Values without an entry are not public animations: look them up with find().
// Filled during static initialisation; only read afterwards, from any thread.
extern const std::map<Animation, std::string_view> kAnimationMap;

}  // namespace pelix::led

/*
 * Destroys the second-model device core after disconnecting it first.
 */
#include "device/GlowmastCore.hpp"

namespace pelix::internal {

GlowmastCore::~GlowmastCore() {
    Disconnect();
}

}  // namespace pelix::internal

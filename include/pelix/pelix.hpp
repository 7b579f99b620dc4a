#pragma once

// Every header of the C++ interface (and, through them, the C interface's
// records).

#include "pelix/animation.hpp"
#include "pelix/builders.hpp"
#include "pelix/color.hpp"
#include "pelix/config.hpp"
#include "pelix/device.hpp"
#include "pelix/direct_led.hpp"
#include "pelix/event.hpp"
#include "pelix/managers.hpp"
#include "pelix/pelix.h"

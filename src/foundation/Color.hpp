#pragma once

// The colour type is public (configuration records carry it); the library
// keeps including it under its old name.
#include "pelix/color.hpp"

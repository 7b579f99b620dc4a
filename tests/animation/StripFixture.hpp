#pragma once

// An LED buffer with guard cells on both sides, for checking that a renderer
// writes LEDs 0 to n - 1 and nothing else.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

#include "foundation/Color.hpp"

namespace pelix::internal::domain {

inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

}  // namespace pelix::internal::domain

namespace pelix::test {

using internal::domain::Color;

class Strip {
  public:
    static constexpr std::size_t kGuard = 8;
    static constexpr Color kGuardColor{0xA5, 0x5A, 0xC3};

    explicit Strip(std::size_t n, Color fill = Color(0, 0, 0))
        : cells_(n + 2 * kGuard, kGuardColor), n_(n) {
        for (std::size_t i = 0; i < n; ++i) {
            cells_[kGuard + i] = fill;
        }
    }

    Color* leds() { return cells_.data() + kGuard; }
    std::uint16_t count() const { return static_cast<std::uint16_t>(n_); }
    const Color& operator[](std::size_t i) const { return cells_[kGuard + i]; }
    std::vector<Color> frame() const {
        return {cells_.begin() + kGuard, cells_.begin() + static_cast<std::ptrdiff_t>(kGuard + n_)};
    }

    bool guardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (cells_[i] != kGuardColor || cells_[kGuard + n_ + i] != kGuardColor) {
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<Color> cells_;
    std::size_t n_;
};

// The next `count` rand() values after srand(seed); the caller seeds again
// before rendering, so the renderer sees the same values.
inline std::vector<int> drawsAfter(unsigned seed, std::size_t count) {
    std::srand(seed);
    std::vector<int> draws(count);
    for (int& d : draws) {
        d = std::rand();
    }
    return draws;
}

// The first seed from 1 upwards whose draws satisfy `wanted`; fails the test
// when none does within the bound.
inline unsigned findSeed(std::size_t draws,
                         const std::function<bool(const std::vector<int>&)>& wanted,
                         unsigned bound = 2000000) {
    for (unsigned seed = 1; seed < bound; ++seed) {
        if (wanted(drawsAfter(seed, draws))) {
            return seed;
        }
    }
    ADD_FAILURE() << "no seed found";
    return 1;
}

}  // namespace pelix::test

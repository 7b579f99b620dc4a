// A minimal C++ application of the installed package.
#include <pelix/pelix.h>
#include <pelix/animation.hpp>
#include <pelix/config.hpp>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
    if (pelix::led::to_c_animation(pelix::led::Animation::Heartbeat) != 26) {
        return 1;
    }
    if (pelix::config::ParseConfig(std::string("{}")) == std::nullopt) {
        std::fprintf(stderr, "empty configuration refused\n");
        return 1;
    }
    return std::strcmp(Pelix_ErrorString(0), "OK") == 0 ? 0 : 1;
}

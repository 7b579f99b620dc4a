/*
 * Runs the two C client checks, one over its own table and one over a pseudo-terminal path,
 * expecting 1 and printing the error text each fills.
 */
#include <gtest/gtest.h>

#include <cstddef>

extern "C" int pelix_c_client_run(char* error, size_t size);
extern "C" int pelix_c_client_run_pty(char* error, size_t size);

namespace {

TEST(CClient, ConnectsOverItsOwnTableAndReadsEvents) {
    char error[160] = "";
    EXPECT_EQ(pelix_c_client_run(error, sizeof error), 1) << error;
}

TEST(CClient, ConnectsToAPseudoTerminalByPathAndReadsEvents) {
    char error[160] = "";
    EXPECT_EQ(pelix_c_client_run_pty(error, sizeof error), 1) << error;
}

}  // namespace

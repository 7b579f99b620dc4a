// Runs the C checks of config_views_public_test.c; each answers 0 or the line
// (or case number) of its first failure.

#include <gtest/gtest.h>

extern "C" {
int pelix_test_c_config_views(void);
int pelix_test_c_config_null_views(void);
int pelix_test_c_config_parse_results(void);
int pelix_test_c_config_bad_arguments(void);
int pelix_test_c_config_connection_texts(void);
int pelix_test_c_config_views_outlive_parse(void);
}

namespace {

TEST(ConfigViewsC, EveryAccessorOfAParsedDocument) {
    EXPECT_EQ(pelix_test_c_config_views(), 0);
}

TEST(ConfigViewsC, NullViewsGiveZeroOrNull) {
    EXPECT_EQ(pelix_test_c_config_null_views(), 0);
}

// 1000 + case: wrong code; 2000 + case: bad tree; 3000 + case: result
// written on failure.
TEST(ConfigViewsC, ParseResultCodes) {
    EXPECT_EQ(pelix_test_c_config_parse_results(), 0);
}

TEST(ConfigViewsC, BadArgumentsAnswerOne) {
    EXPECT_EQ(pelix_test_c_config_bad_arguments(), 0);
}

TEST(ConfigViewsC, ConnectionTypeTexts) {
    EXPECT_EQ(pelix_test_c_config_connection_texts(), 0);
}

TEST(ConfigViewsC, ViewsOutliveTheirTextAndParse) {
    EXPECT_EQ(pelix_test_c_config_views_outlive_parse(), 0);
}

}  // namespace

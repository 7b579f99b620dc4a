/*
 * Checks, through the exported C++ interface only, that converting a C event record into a
 * pelix::Event copies its type and raw data bytes and takes its own copy of the optional text. It
 * covers a null, an empty and a non-empty text, and checks that the record still holds its values
 * after a move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "pelix/event.hpp"

// Through the shared library only: the C++ event record is exported.
namespace {

struct CEventCase {
    const char* name;
    const char* text;
    const char* expected;  // null: no text
};

class CppEventFromC : public ::testing::TestWithParam<CEventCase> {};

TEST_P(CppEventFromC, CopiesTypeDataAndText) {
    const auto& c = GetParam();
    pelix_event source{};
    source.type = 32;
    source.data.error.errorType = 5;
    std::strcpy(source.data.error.msg, "strip");
    // The text lives in a std::string the test overwrites after the conversion, so a record that
    // kept the pointer would fail. The empty row still passes a non-null pointer to an empty
    // string, and it must yield no text at all.
    std::string buffer = c.text != nullptr ? c.text : "";
    source.extra_message = c.text != nullptr ? buffer.c_str() : nullptr;

    pelix::Event event = pelix::internal::from_c_event(source);
    buffer.assign(buffer.size(), '#');  // the record keeps its own copy

    EXPECT_EQ(event.getType(), 32);
    // The whole raw data area is compared, so the error type and message set above must come
    // through byte for byte.
    EXPECT_EQ(std::memcmp(event.getData(), source.data.raw, sizeof source.data.raw), 0);
    if (c.expected == nullptr) {
        EXPECT_EQ(event.getExtraMessage(), nullptr);
    } else {
        ASSERT_NE(event.getExtraMessage(), nullptr);
        EXPECT_STREQ(event.getExtraMessage(), c.expected);
    }

    pelix::Event moved(std::move(event));
    EXPECT_EQ(moved.getType(), 32);
    if (c.expected != nullptr) {
        EXPECT_STREQ(moved.getExtraMessage(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CppEventFromC,
                         ::testing::Values(CEventCase{"none", nullptr, nullptr},
                                           CEventCase{"empty", "", nullptr},
                                           CEventCase{"abc", "abc", "abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks that pelix::Event copies made by copy construction, by assignment or by copying a
 * std::vector keep their own extra-message text, so they stay readable after the source Event is
 * destroyed or cleared. errorEvent builds each Event from a C pelix_event whose extra_message
 * points at the caller's string.
 */
#include <gtest/gtest.h>

#include <pelix/event.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

pelix::Event errorEvent(const char* text) {
    pelix_event source{};
    source.type = PELIX_EVENT_ERROR;
    source.data.error.errorType = 5;
    std::strcpy(source.data.error.msg, "strip");
    // The pointer is only borrowed from the caller; the tests below check that Events never share
    // it with their source.
    source.extra_message = text;
    return pelix::Event(source);
}

TEST(EventCopy, CopiesOwnTheirTextAndOutliveTheOriginal) {
    auto original = std::make_unique<pelix::Event>(errorEvent("first text"));
    const pelix::Event copy(*original);
    // Made with null text, so the assignment below gives text to an Event that had none.
    pelix::Event assigned = errorEvent(nullptr);
    assigned = *original;
    const char* originalText = original->getExtraMessage();
    // originalText is kept only as an address to compare against; after this reset it is never
    // read.
    original.reset();

    for (const pelix::Event* e : {&copy, static_cast<const pelix::Event*>(&assigned)}) {
        EXPECT_EQ(e->getType(), PELIX_EVENT_ERROR);
        // Reads four bytes past the start of getData(), where the test expects the msg text that
        // errorEvent copied in after errorType.
        EXPECT_STREQ(reinterpret_cast<const char*>(e->getData()) + 4, "strip");
        ASSERT_NE(e->getExtraMessage(), nullptr);
        EXPECT_NE(e->getExtraMessage(), originalText);
        EXPECT_STREQ(e->getExtraMessage(), "first text");
    }

    // Assigning a copy without text drops the old text.
    assigned = errorEvent(nullptr);
    EXPECT_EQ(assigned.getExtraMessage(), nullptr);
}

TEST(EventCopy, VectorsOfEventsCopyAndGrow) {
    std::vector<pelix::Event> events;
    // Forty push_backs make the vector grow, which relocates the Events it already holds.
    for (int i = 0; i < 40; ++i) {
        events.push_back(errorEvent(std::to_string(i).c_str()));
    }
    const std::vector<pelix::Event> copy = events;
    // Clearing the source destroys its Events, so the checks below read only texts owned by copy.
    events.clear();
    ASSERT_EQ(copy.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_STREQ(copy[static_cast<std::size_t>(i)].getExtraMessage(),
                     std::to_string(i).c_str());
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device/Event.hpp"

namespace {

using pelix::internal::Eventing::Event;
using pelix::internal::Eventing::EventHeader;

Event withText(const std::string& text) {
    Event e;
    e.header.type = 256;
    e.setExtraMessage(text.data(), static_cast<std::uint16_t>(text.size()));
    return e;
}

// The text is exactly its bytes: no terminator is needed or added, zero bytes
// inside it are kept, and a null or empty text leaves no payload behind.
TEST(EventRecord, TextIsKeptByLength) {
    const char source[] = {'a', '\0', 'b', 'c', 'X'};
    Event e;
    e.setExtraMessage(source, 4);
    ASSERT_TRUE(e.hasExtraMessage());
    EXPECT_EQ(e.getExtraMessageLength(), 4u);
    EXPECT_EQ(e.getExtraMessage(), std::string_view(source, 4));
    EXPECT_NE(e.getExtraMessageStr(), source) << "the text must be copied";

    e.setExtraMessage(source, 0);
    EXPECT_FALSE(e.hasExtraMessage());
    EXPECT_EQ(e.getExtraMessageStr(), nullptr);

    e.setExtraMessage(source, 2);
    e.setExtraMessage(nullptr, 2);
    EXPECT_FALSE(e.hasExtraMessage());
}

// Copies share one block; it lives until the last copy goes (ASan reports a
// use after free or a double free, the leak checker a block never freed).
TEST(EventRecord, CopiesShareTheTextAndFreeItOnce) {
    auto original = std::make_unique<Event>(withText("shared text"));
    Event copy(*original);
    EXPECT_EQ(copy.getExtraMessageStr(), original->getExtraMessageStr());
    original.reset();
    EXPECT_EQ(copy.getExtraMessage(), "shared text");

    std::vector<Event> many(5, copy);
    Event assigned = withText("other");
    assigned = copy;  // drops "other", shares copy's text
    many.clear();
    EXPECT_EQ(assigned.getExtraMessage(), "shared text");
    EXPECT_EQ(copy.getExtraMessage(), "shared text");
}

TEST(EventRecord, SelfAssignmentAndSelfMoveChangeNothing) {
    Event e = withText("keep me");
    e.header.data[0] = 7;
    Event& same = e;
    e = same;
    EXPECT_EQ(e.getExtraMessage(), "keep me");
    e = std::move(same);
    EXPECT_EQ(e.getExtraMessage(), "keep me");
    EXPECT_EQ(e.header.data[0], 7);

    Event moved(std::move(e));
    EXPECT_EQ(moved.getExtraMessage(), "keep me");
    EXPECT_FALSE(e.hasExtraMessage());  // NOLINT: the moved-from state is specified
}

// Giving an event (part of) its own text reads the old block before freeing
// it; ASan reports the use after free otherwise.
TEST(EventRecord, SetExtraMessageFromItsOwnText) {
    Event e = withText("0123456789");
    e.setExtraMessage(e.getExtraMessageStr() + 4, 6);
    EXPECT_EQ(e.getExtraMessage(), "456789");
}

struct MessageCase {
    const char* name;
    std::vector<std::uint8_t> field;  // header bytes 5..21
    std::string expected;
};

class EventMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(EventMessage, IsReadWithinItsSeventeenBytes) {
    const auto& c = GetParam();
    std::uint8_t raw[22] = {32, 0, 0, 0, 3};
    std::memcpy(raw + 5, c.field.data(), c.field.size());
    const EventHeader header = EventHeader::readFrom(raw);
    EXPECT_EQ(header.type, 32u);
    EXPECT_EQ(header.byteAt(4), 3);
    EXPECT_EQ(std::string(header.message()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EventMessage,
    ::testing::Values(MessageCase{"unterminated", std::vector<std::uint8_t>(17, 'M'),
                                  std::string(17, 'M')},
                      MessageCase{"terminated", {'o', 'v', 'e', 'r', 0, 'x', 'y'}, "over"},
                      MessageCase{"empty", std::vector<std::uint8_t>(17, 0), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventHeaderFields, SignedStatusAndEntityId) {
    std::uint8_t raw[22] = {0x00, 0x04, 0, 0, 0xFF, 0x12};
    const EventHeader header = EventHeader::readFrom(raw);
    EXPECT_EQ(header.type, 1024u);
    EXPECT_EQ(header.heartbeatStatus(), -1);
    EXPECT_EQ(header.entityId(), 0x12FF);
    EXPECT_EQ(header.byteAt(3), 0) << "bytes outside the data read as 0";
    EXPECT_EQ(header.byteAt(22), 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "IndicatorDecoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Checks how a byte stream becomes indicator events, each either a message with a line and value
// or a counted malformed run. A message is a slash, a line digit from 1 to 3 and a value from 0 to
// 100, and it stays open until the next slash or a quiet line. The table feeds each input whole
// and then byte by byte, while the single tests step one decoder through pauses, so their calls
// depend on order.
void PrintTo(const IndicatorEvent &event, std::ostream *os) {
    if (event.kind == IndicatorEvent::Kind::Message)
        *os << "message(" << event.line << ", " << event.value << ")";
    else
        *os << "malformed(" << event.malformedBytes << ", " << describe(event.reason) << ")";
}

namespace {

using Events = std::vector<IndicatorEvent>;

IndicatorEvent msg(int line, int value) {
    return IndicatorEvent::message(line, value);
}
// The byte count includes the opening slash, so "/07" is a run of 3.
IndicatorEvent bad(std::size_t bytes, MalformedReason reason) {
    return IndicatorEvent::malformed(bytes, reason);
}

struct Case {
    const char *name;
    std::string bytes;
    Events expected; // after the bytes and a quiet line
};

// The case's name stands for it in test names; without this, GoogleTest prints its raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

using R = MalformedReason;
using namespace std::string_literals;

// A trailing slash and line digit yield no event, even after the quiet line: "/3/25/3" ends with
// message(2, 5). Inputs with a NUL need the s suffix, or the string would stop there. The last
// literal is split so that the 0 after \0 is not read as part of the octal escape.
const Case kCases[] = {
    {"line1_value7", "/17", {msg(1, 7)}},
    {"line2_value0", "/20", {msg(2, 0)}},
    {"line2_value10", "/210", {msg(2, 10)}},
    {"line3_value57", "/357", {msg(3, 57)}},
    {"line3_value100", "/3100", {msg(3, 100)}},
    {"refresh_run", "/17/37/24/310", {msg(1, 7), msg(3, 7), msg(2, 4), msg(3, 10)}},
    {"line_digit_0", "/07/17", {bad(3, R::BadLineDigit), msg(1, 7)}},
    {"line_digit_4", "/47/17", {bad(3, R::BadLineDigit), msg(1, 7)}},
    {"value_101", "/3101/17", {bad(5, R::ValueTooLarge), msg(1, 7)}},
    {"value_1000", "/31000", {bad(6, R::ValueTooLarge)}},
    {"leading_zero", "/307", {bad(4, R::BadValue)}},
    {"junk_before_first", "ab\xff/17", {bad(3, R::StrayBytes), msg(1, 7)}},
    {"junk_after_value", "/17x/25", {bad(4, R::BadValue), msg(2, 5)}},
    {"empty_value", "/1/17", {bad(2, R::NoValue), msg(1, 7)}},
    {"cut_after_slash", "//17", {bad(1, R::NoValue), msg(1, 7)}},
    {"cut_by_next_message", "/3/25/3", {bad(2, R::NoValue), msg(2, 5)}},
    // Ten and a hundred sent as UTF-16 storage cut to the text's length: a NUL for a digit.
    {"utf16_ten", "/21\0/2"s, {bad(4, R::BadValue)}},
    {"utf16_hundred",
     "/31\0"
     "0/17"s,
     {bad(5, R::BadValue), msg(1, 7)}},
};

class DecoderTable : public testing::TestWithParam<Case> {};

TEST_P(DecoderTable, DecodesWholeAndBytewise) {
    const Case &c = GetParam();

    IndicatorDecoder whole;
    Events got = whole.feed(c.bytes);
    // No slash follows the last message, so its event comes only from this flush.
    for (const IndicatorEvent &event : whole.flushIdle())
        got.push_back(event);
    EXPECT_EQ(got, c.expected);

    // Reads from a port split the stream anywhere; the result must not depend on where.
    IndicatorDecoder bytewise;
    // The view passed to feed covers a loop variable and is valid only for that iteration.
    Events split;
    for (char byte : c.bytes)
        for (const IndicatorEvent &event : bytewise.feed(std::string_view(&byte, 1)))
            split.push_back(event);
    for (const IndicatorEvent &event : bytewise.flushIdle())
        split.push_back(event);
    EXPECT_EQ(split, c.expected);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bytes, DecoderTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Decoder, NextSlashCompletesAMessage) {
    IndicatorDecoder decoder;
    // More digits could still arrive and turn value 5 into 57.
    EXPECT_TRUE(decoder.feed("/35").empty());
    EXPECT_EQ(decoder.feed("/"), Events{msg(3, 5)});
}

TEST(Decoder, QuietLineCompletesOnlyMessagesWithAValue) {
    IndicatorDecoder decoder;
    // "/" and the line digit come as separate writes; a pause between them ends nothing.
    decoder.feed("/");
    EXPECT_FALSE(decoder.completesOnIdle());
    EXPECT_TRUE(decoder.flushIdle().empty());
    decoder.feed("3");
    EXPECT_FALSE(decoder.completesOnIdle());
    EXPECT_TRUE(decoder.flushIdle().empty());
    decoder.feed("57");
    EXPECT_TRUE(decoder.completesOnIdle());
    EXPECT_EQ(decoder.flushIdle(), Events{msg(3, 57)});
    EXPECT_FALSE(decoder.completesOnIdle());
    EXPECT_TRUE(decoder.flushIdle().empty());

    // Once completed, the message takes no more digits: they are stray.
    decoder.feed("1");
    // The slash ends the stray run and opens a message whose value is still to come.
    EXPECT_EQ(decoder.feed("/2"), Events{bad(1, R::StrayBytes)});
    EXPECT_EQ(decoder.feed("0/"), Events{msg(2, 0)});
}

TEST(Decoder, QuietLineCompletesMalformedRuns) {
    IndicatorDecoder decoder;
    decoder.feed("/4");
    // A wrong line digit already settles the outcome, so no value is needed.
    EXPECT_TRUE(decoder.completesOnIdle());
    EXPECT_EQ(decoder.flushIdle(), Events{bad(2, R::BadLineDigit)});
    decoder.feed("zz");
    EXPECT_EQ(decoder.flushIdle(), Events{bad(2, R::StrayBytes)});
}

TEST(Decoder, LongJunkRunIsOneCountedEvent) {
    IndicatorDecoder decoder;
    std::string junk(100000, '7');
    EXPECT_TRUE(decoder.feed("/1" + junk).empty());
    // The count is 100000 digits plus the two bytes of "/1".
    EXPECT_EQ(decoder.feed("/"), Events{bad(junk.size() + 2, R::ValueTooLarge)});
}

} // namespace

// The one reading of song positions every tool and the web page share.
#include "position.h"

#include <gtest/gtest.h>

namespace {

struct Accepted {
    const char *text;
    Position::Unit unit;
    int64_t count;
    int32_t nanoseconds;
};

TEST(ParsePosition, ReadsSecondsRowsAndBars) {
    static const Accepted cases[] = {
        {"75.5", Position::SECONDS, 75, 500000000},
        {"1.", Position::SECONDS, 1, 0},  // as the web page's ?start=1.
        {".25", Position::SECONDS, 0, 250000000},
        {"0", Position::SECONDS, 0, 0},
        {"007.010", Position::SECONDS, 7, 10000000},
        {"0.1234567899", Position::SECONDS, 0, 123456789},  // digits past nanoseconds dropped
        {"2147483647.999999999", Position::SECONDS, 2147483647, 999999999},
        {"row:544", Position::ROW, 544, 0},
        {"row:0", Position::ROW, 0, 0},
        {"bar:34", Position::BAR, 34, 0},
        {"bar:2147483647", Position::BAR, 2147483647, 0},
    };
    for (const Accepted &c : cases) {
        Position p = {Position::BAR, -1, -1};
        ASSERT_TRUE(parse_position(c.text, &p)) << c.text;
        EXPECT_EQ(p.unit, c.unit) << c.text;
        EXPECT_EQ(p.count, c.count) << c.text;
        EXPECT_EQ(p.nanoseconds, c.nanoseconds) << c.text;
    }
}

TEST(ParsePosition, RefusesAnythingButPlainDecimalsAndLeavesThePositionAlone) {
    static const char *const refused[] = {
        "",
        ".",
        "0x10",
        "1e3",
        "inf",
        "nan",
        "-1",
        "+1",
        " 1",
        "1 ",
        "1.2.3",
        "1,5",
        "2147483648",
        "row:",
        "row:-1",
        "row: 1",
        "bar:1.5",
        "row:0x10",
        "ROW:3",
        "bar:2147483648",
        "beat:3",
        "row:544 ",
        "99999999999999999999",
    };
    for (const char *text : refused) {
        Position p = {Position::ROW, 12, 34};
        EXPECT_FALSE(parse_position(text, &p)) << text;
        EXPECT_EQ(p.unit, Position::ROW) << text;
        EXPECT_EQ(p.count, 12) << text;
        EXPECT_EQ(p.nanoseconds, 34) << text;
    }
}

TEST(ParseSeconds, TakesOnlySeconds) {
    Position p;
    EXPECT_TRUE(parse_seconds("12.5", &p));
    EXPECT_EQ(p.count, 12);
    EXPECT_FALSE(parse_seconds("row:3", &p));
    EXPECT_FALSE(parse_seconds("bar:3", &p));
}

TEST(PositionFrame, CountsFramesAtTheRateAndRowLength) {
    struct Case {
        const char *text;
        int32_t rate, row_frames;
        int64_t frame;
    };
    static const Case cases[] = {
        {"75.5", 44100, 5292, 3329550},
        {"row:544", 44100, 5292, 2878848},
        {"bar:34", 44100, 5292, 2878848},  // bar 34 begins at row 544
        {"bar:1", 44100, 5292, 16 * 5292},
        {"0.000011337", 44100, 5292, 0},  // just under half a frame
        {"0.000011338", 44100, 5292, 1},  // just over
        {"1.", 48000, 1, 48000},
        {"2147483647.999999999", 44100, 5292, 2147483647LL * 44100 + 44100},
        {"bar:2147483647", 44100, (1 << 27) - 1, 2147483647LL * 16 * ((1 << 27) - 1)},
    };
    for (const Case &c : cases) {
        Position p;
        ASSERT_TRUE(parse_position(c.text, &p)) << c.text;
        EXPECT_EQ(position_frame(p, c.rate, c.row_frames), c.frame) << c.text;
    }
}

}  // namespace

namespace {

// The one reading of whole numbers: where it stops, what it takes, and that
// a refused number leaves the cursor and the value alone.
TEST(ReadDigits, TakesARunOfDigitsUpToItsBound) {
    struct Case {
        const char *text;
        int64_t most;
        bool read;
        int64_t value;
        int32_t length;  // where the cursor stops
    };
    static const Case cases[] = {
        {"0", 9, true, 0, 1},
        {"28", 28, true, 28, 2},
        {"29", 28, false, -1, 0},
        {"007", 28, true, 7, 3},
        {"12,4", 28, true, 12, 2},  // a list goes on after the number
        {"3.5", 9, true, 3, 1},
        {"4294967295", 4294967295, true, 4294967295, 10},
        {"99999999999999999999999999", 4294967295, false, -1, 0},  // far past 64 bits, refused as too large
        {"", 9, false, -1, 0},
        {"-1", 9, false, -1, 0},
        {"+1", 9, false, -1, 0},
        {" 1", 9, false, -1, 0},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        int64_t value = -1;
        EXPECT_EQ(read_digits(&cursor, c.most, &value), c.read) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        EXPECT_EQ(cursor - c.text, c.length) << "'" << c.text << "'";
    }
}

}  // namespace

// The embedded song's shape: the byte count, the order of its lines, the
// instrument table, the sizes of its patterns and tracks, the words it uses,
// the rows each track plays before it loops (how loud it is over the demo's
// length is orvanta-levels' to judge: the song_levels test). A later edit of
// data/orvanta.song that breaks any of these is caught here, whatever the
// music.
#include "synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string key;
    std::vector<std::string> fields;
};

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); i++)
        if (i == text.size() || text[i] == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return pieces;
}

// The song cut the plain way: one line per line feed, key before the first
// colon, fields between commas. The song uses nothing the parser would bend.
std::vector<Line> song_lines(const std::string &text) {
    std::vector<Line> lines;
    std::vector<std::string> raw = split(text, '\n');
    raw.pop_back();  // after the final line feed
    for (const std::string &r : raw) {
        size_t colon = r.find(':');
        Line line;
        line.key = r.substr(0, colon);
        if (colon != std::string::npos) line.fields = split(r.substr(colon + 1), ',');
        lines.push_back(line);
    }
    return lines;
}

class EmbeddedSong : public ::testing::Test {
protected:
    void SetUp() override {
        text = embedded_song;  // a copy: parsing changes the text in place
        lines = song_lines(text);
        for (const Line &line : lines) {
            if (line.key[0] == 'p') patterns[std::stoi(line.key.substr(1))] = line.fields;
            if (line.key[0] == 't') tracks[std::stoi(line.key.substr(1))] = line.fields;
        }
    }
    // Rows a track plays before its "loop": one per pattern cell, as the
    // song has no "vol" or "sld" arguments.
    int rows_before_loop(const std::vector<std::string> &entries) {
        int rows = 0;
        for (const std::string &e : entries)
            if (e != "loop") rows += (int)patterns.at(std::stoi(e.substr(1))).size();
        return rows;
    }
    std::string text;
    std::vector<Line> lines;
    std::map<int, std::vector<std::string>> patterns, tracks;
};

TEST_F(EmbeddedSong, IsPlainTextOfTheFixedLength) {
    EXPECT_EQ(3272u, text.size());
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(45, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(std::string::npos, text.find_first_of("\r #\t"));
    EXPECT_EQ(std::string::npos, text.find("\n\n"));
}

TEST_F(EmbeddedSong, LinesComeInOrder) {
    ASSERT_EQ(45u, lines.size());
    std::vector<std::string> want = {"bpm"};
    for (int i = 1; i <= 10; i++) want.push_back("i" + std::to_string(i));
    for (int i = 1; i <= 24; i++) want.push_back("p" + std::to_string(i));
    for (int i = 1; i <= 10; i++) want.push_back("t" + std::to_string(i));
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(want[i], lines[i].key) << "line " << i + 1;
    EXPECT_EQ(std::vector<std::string>{"125"}, lines[0].fields);
}

TEST_F(EmbeddedSong, InstrumentsAreTheFixedTable) {
    // channel: wave, attack, decay, sustain, release, am, sweep; no pan, no filter
    const char *const table[10][7] = {
        {"sini", "2", "12", "1", "4000", "0", "-60"},   {"kohina", "2", "6", "1", "5600", "0", "0"},
        {"saha", "2", "4", "1", "10000", "1299", "0"},  {"kantti", "2", "3", "1", "2000", "0", "4"},
        {"kohina", "2", "4", "1", "20000", "0", "-20"}, {"sini", "2", "5", "1", "6000", "0", "-7"},
        {"kantti", "2", "4", "1", "2000", "0", "0"},    {"saha", "2", "4", "1", "40000", "0", "0"},
        {"sini", "2", "10", "1", "6000", "100", "0"},   {"kantti", "2", "3", "1", "1000", "1538", "0"},
    };
    ASSERT_GE(lines.size(), 11u);
    for (int n = 1; n <= 10; n++)
        EXPECT_EQ(std::vector<std::string>(table[n - 1], table[n - 1] + 7), lines[n].fields) << "i" << n;
}

TEST_F(EmbeddedSong, PatternsHaveTheFixedSizesAndWords) {
    std::map<size_t, int> sizes;
    std::set<std::string> notes;
    for (int i = 0; i < 72; i++) notes.insert(note_names[i]);
    for (const auto &p : patterns) {
        sizes[p.second.size()]++;
        for (const std::string &field : p.second) {
            bool allowed = field == "0" || notes.count(field) || (field == "echo1" && p.second.size() == 1);
            EXPECT_TRUE(allowed) << "p" << p.first << " holds " << field;
        }
    }
    EXPECT_EQ((std::map<size_t, int>{{1, 6}, {16, 6}, {32, 9}, {64, 3}}), sizes);
}

TEST_F(EmbeddedSong, TracksOpenWithOneRowAndLoop) {
    std::set<int> named;
    int echo_openers = 0;
    ASSERT_EQ(10u, tracks.size());
    for (const auto &t : tracks) {
        const std::vector<std::string> &entries = t.second;
        EXPECT_GE(entries.size(), 24u) << "t" << t.first;
        EXPECT_LE(entries.size(), 55u) << "t" << t.first;
        EXPECT_EQ("loop", entries.back()) << "t" << t.first;
        EXPECT_EQ(1, std::count(entries.begin(), entries.end(), "loop")) << "t" << t.first;
        for (const std::string &e : entries)
            if (e != "loop") {
                ASSERT_EQ('p', e[0]) << "t" << t.first;
                int p = std::stoi(e.substr(1));
                ASSERT_TRUE(patterns.count(p)) << "t" << t.first << " names p" << p;
                named.insert(p);
            }
        // Every later pattern therefore starts one row after a bar line.
        const std::vector<std::string> &opener = patterns.at(std::stoi(entries[0].substr(1)));
        ASSERT_EQ(1u, opener.size()) << "t" << t.first;
        EXPECT_TRUE(opener[0] == "echo1" || opener[0] == "0") << "t" << t.first;
        echo_openers += opener[0] == "echo1";
        for (size_t i = 1; i + 1 < entries.size(); i++)
            EXPECT_EQ(0, (int)patterns.at(std::stoi(entries[i].substr(1))).size() % 16) << "t" << t.first;
    }
    EXPECT_GT(echo_openers, 5);
    EXPECT_EQ(20u, named.size()) << "four patterns are named by no track";
}

TEST_F(EmbeddedSong, TracksLoopAfterTheirRows) {
    std::vector<int> rows;
    for (const auto &t : tracks) rows.push_back(rows_before_loop(t.second));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ((std::vector<int>{1041, 1105, 1105, 1105, 1105, 1121, 1185, 1185, 1249, 1441}), rows);
}

TEST_F(EmbeddedSong, ParsesCleanlyIntoTenChannels) {
    synth_init(AUDIO_SAMPLE_RATE);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    EXPECT_EQ(0, song_parse(copy.data()));
    EXPECT_EQ(5292, synth.row_length);
    for (int t = 1; t <= 10; t++) EXPECT_NE(CELL_END, synth.tracks[t][0]) << "t" << t;
    EXPECT_EQ(CELL_END, synth.tracks[11][0]);
}

}  // namespace

// song_parse and strip_blanks: the format as written, and what a bad song gets.
#include "synth_fixture.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>

namespace {

std::vector<int32_t> cells(const int32_t *row) {
    std::vector<int32_t> out;
    for (int c = 0; c < SYNTH_CELLS; c++) {
        out.push_back(row[c]);
        if (row[c] == CELL_END) break;
    }
    return out;
}

std::string problems_text() {
    std::string out;
    for (int i = 0; i < song_problem_count && i < SONG_MAX_PROBLEMS; i++)
        out += std::to_string(song_problems[i].line) + ": " + song_problems[i].message + "\n";
    return out;
}

TEST(StripBlanks, RemovesCarriageReturnsAndSpacesOnly) {
    char text[] = " b p m : 1 2 5 \r\n\t#x \r\r\n";
    strip_blanks(text);
    EXPECT_STREQ(text, "bpm:125\n\t#x\n");
}

// What a parse leaves in the tables a song fills.
struct Parsed {
    int32_t row_length, echo_length;
    std::vector<int32_t> tracks, patterns, instrument_length;
    std::vector<float> pan, filter, samples;
    bool operator==(const Parsed &o) const {
        return row_length == o.row_length && echo_length == o.echo_length && tracks == o.tracks &&
               patterns == o.patterns && instrument_length == o.instrument_length && pan == o.pan &&
               filter == o.filter && samples == o.samples;
    }
};

Parsed parsed(const SynthState &song = synth) {
    Parsed p;
    p.row_length = song.row_length;
    p.echo_length = song.echo_length;
    p.tracks.assign(&song.tracks[0][0], &song.tracks[0][0] + sizeof song.tracks / sizeof(int32_t));
    p.patterns.assign(&song.patterns[0][0], &song.patterns[0][0] + sizeof song.patterns / sizeof(int32_t));
    for (int n = 0; n < SYNTH_CHANNELS; n++) {
        p.instrument_length.push_back(song.instrument_length[n]);
        p.pan.push_back(song.pan[n]);
        p.filter.push_back(song.filter_coeff[n]);
        if (song.instrument_samples[n])
            p.samples.insert(p.samples.end(), song.instrument_samples[n],
                             song.instrument_samples[n] + song.instrument_length[n]);
    }
    return p;
}

TEST(SongParse, BlanksAndLineEndsDoNotMatter) {
    const std::string plain = song_file("demo.song");
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(fresh_song(plain), 0) << problems_text();
    Parsed expected = parsed();

    std::string loose = "\n\n \r\n";  // blank lines, CR LF, spaces inside words and numbers
    for (char ch : plain) {
        if (ch == '\n')
            loose += " \r\n\r\n";
        else if (ch == ',')
            loose += " , ";
        else if (ch == ':')
            loose += " : ";
        else
            loose += ch;
    }
    loose.insert(loose.find("bpm"), "b p ");
    loose.erase(loose.find("bpm"), 2);  // "b p m"
    ASSERT_EQ(fresh_song(loose), 0) << problems_text();
    EXPECT_TRUE(parsed() == expected);
}

TEST(SongParse, TempoSetsRowAndEchoLengths) {
    struct Case {
        const char *text;
        int32_t row_length;
    };
    const Case cases[] = {
        {"bpm:3", 264600}, {"bpm:120", 5512},    {"bpm:125", 5292},  {"bpm:133", 4992},   {"bpm:140", 4725},
        {"bpm:661502", 1}, {"bpm:125:99", 5292}, {"bpm::125", 5292}, {"bpm:125,7", 5292},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fresh_song(c.text), 0) << c.text << "\n" << problems_text();
        EXPECT_EQ(synth.row_length, c.row_length) << c.text;
        EXPECT_EQ(synth.echo_length, 3 * c.row_length) << c.text;
    }
}

TEST(SongParse, InstrumentLines) {
    // Seven fields: no pan, no filter; waveform 1; 2 + 12 + 1 + 4000 + 1 samples.
    ASSERT_EQ(fresh_song("bpm:125\ni1:sini,2,12,1,4000,0"), 0);
    EXPECT_EQ(synth.instrument_length[1], 4016);
    EXPECT_EQ(synth.pan[1], 0.5f);
    EXPECT_EQ(synth.filter_coeff[1], 0.0f);
    EXPECT_EQ(synth.instrument_samples[1][1], 0.5f * synth.waves[WAVE_SINE][1]);
    EXPECT_EQ(synth.instrument_samples[1][4015], 0.0f);
    EXPECT_GE(malloc_usable_size(synth.echo_lines[1]), 15876 * sizeof(float));

    // An unknown wave word keeps the previous line's waveform, "kantti" at first.
    ASSERT_EQ(fresh_song("bpm:125\ni1:saha,1,1,1,1,0\ni2:square,1,1,1,1,0"), 0);
    EXPECT_EQ(synth.instrument_samples[2][1], synth.waves[WAVE_SAW][1]);
    ASSERT_EQ(fresh_song("bpm:125\ni2:square,1,1,1,1,0"), 0);
    EXPECT_EQ(synth.instrument_samples[2][1], synth.waves[WAVE_SQUARE][1]);

    // Pan and filter in hundredths, products in double stored as float.
    ASSERT_EQ(fresh_song("bpm:125\ni3:kantti,1,1,1,1,0,0,30,50,999"), 0);
    EXPECT_EQ(synth.pan[3], 0.3f);
    EXPECT_EQ(synth.filter_coeff[3], 0.5f);

    // Only the first character decides the kind: "inst3" is instrument 0.
    ASSERT_EQ(fresh_song("bpm:125\ninst3:kantti,1,1,1,1,0"), 0);
    EXPECT_NE(synth.instrument_samples[0], nullptr);
    EXPECT_EQ(synth.instrument_samples[3], nullptr);
}

TEST(SongParse, PatternAndTrackCells) {
    struct Case {
        const char *line;
        int kind;  // 'p' or 't'
        int number;
        std::vector<int32_t> cells;
    };
    const Case cases[] = {
        {"p4:c4,0,C4,x,echo1", 'p', 4, {261, 0, 277, 0, CELL_ECHO_ON, CELL_END}},
        {"p5:vol,50,c4,sld,-20", 'p', 5, {CELL_VOL, 50, 261, CELL_SLD, -20, CELL_END}},
        {"p6:vol,c4", 'p', 6, {CELL_VOL, 0, CELL_END}},
        {"p7:", 'p', 7, {CELL_END}},
        {"p8:,,a4,,,stop,echo0,b6,c1", 'p', 8, {440, CELL_STOP, CELL_ECHO_OFF, 1976, 32, CELL_END}},
        {"p9::c4,C1,e1", 'p', 9, {0, 34, 41, CELL_END}},  // ":c4" is a field, and no word
        {"t1:p3,p3,loop,p9", 't', 1, {3, 3, CELL_LOOP, 9, CELL_END}},
        {"t2:12", 't', 2, {2, CELL_END}},
        {"t3:x12,p", 't', 3, {12, 0, CELL_END}},
        {"title:p5", 't', 0, {5, CELL_END}},
    };
    for (const Case &c : cases) {
        // (A track line alone makes a song with problems, which leave its cells as they are.)
        int problems = fresh_song(std::string("bpm:125\n") + c.line);
        if (c.kind == 'p') {
            EXPECT_EQ(problems, 0) << c.line << "\n" << problems_text();
        }
        const int32_t *row = c.kind == 'p' ? synth.patterns[c.number] : synth.tracks[c.number];
        EXPECT_EQ(cells(row), c.cells) << c.line;
    }
    // A second line for the same pattern starts again from cell 0.
    ASSERT_EQ(fresh_song("p1:c4,c4,c4,c4\np1:d4"), 0);
    EXPECT_EQ(cells(synth.patterns[1]), (std::vector<int32_t>{293, CELL_END}));
}

TEST(SongParse, IgnoresCommentsUnknownKeysAndCase) {
    ASSERT_EQ(fresh_song("#bpm:200\n  # i1:sini,1,1,1,1,0\nBPM:300\nI1:sini,1,1,1,1,0\nx:1\n:::\nbpm:125"), 0);
    EXPECT_EQ(synth.row_length, 5292);
    EXPECT_EQ(synth.instrument_samples[1], nullptr);
}

TEST(SongParse, ReadsAThousandLinesAndNoMore) {
    std::string text;
    for (int i = 0; i < 999; i++) text += "#" + std::to_string(i) + "\n\n";
    EXPECT_EQ(fresh_song(text + "bpm:125\n"), 0);
    EXPECT_EQ(synth.row_length, 5292);
    EXPECT_EQ(fresh_song(text + "#one more\nbpm:125\n"), 1);
    EXPECT_EQ(synth.row_length, 0);
    EXPECT_EQ(song_problems[0].line, 2000);
    EXPECT_NE(strstr(song_problems[0].message, "more than 1000 lines"), nullptr);
}

TEST(SongParse, TheEmbeddedSongIsWellFormed) {
    EXPECT_EQ(fresh_song(embedded_song), 0) << problems_text();
    EXPECT_EQ(synth.row_length, 5292);
    EXPECT_EQ(synth.echo_length, 15876);
    int played = 1;
    while (synth.tracks[played][0] != CELL_END) played++;
    EXPECT_GE(played - 1, 1);
    for (int j = 1; j < played; j++) {
        EXPECT_NE(synth.instrument_samples[j], nullptr) << j;
    }
}

// ---- songs that break the format ----

struct Bad {
    const char *text;
    int line;                    // of the first problem
    const char *says;            // part of its message
    std::function<void()> then;  // what was made of it
};

void check_bad_songs(const std::vector<Bad> &cases, int32_t longest = SYNTH_MAX_INSTRUMENT_SAMPLES) {
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.text);
        int problems = fresh_song(c.text, longest);
        EXPECT_GE(problems, 1);
        EXPECT_EQ(problems, song_problem_count);
        if (song_problem_count < 1) continue;
        EXPECT_EQ(song_problems[0].line, c.line) << problems_text();
        EXPECT_NE(strstr(song_problems[0].message, c.says), nullptr) << problems_text();
        if (c.then) c.then();
        // Whatever was made of it plays without leaving a table.
        std::vector<int16_t> out(2 * 12000);
        mix_frames(out.data(), 12000);
    }
}

TEST(SongParseBad, LinesThatAreSkipped) {
    check_bad_songs({
        {"bpm", 1, "without a value", [] { EXPECT_EQ(synth.row_length, 0); }},
        {"bpm:125\nbpm:", 2, "without a value", [] { EXPECT_EQ(synth.row_length, 5292); }},
        {"bpm:2", 1, "out of range", [] { EXPECT_EQ(synth.row_length, 0); }},
        {"bpm:125\nbpm:661503", 2, "out of range", [] { EXPECT_EQ(synth.row_length, 5292); }},
        {"bpm:-125", 1, "out of range", nullptr},
        {"bpm:125\ni1:sini,1,1,1,1", 2, "six fields", [] { EXPECT_EQ(synth.instrument_samples[1], nullptr); }},
        {"bpm:125\ni30:sini,1,1,1,1,0", 2, "outside 0 to 29", nullptr},
        {"bpm:125\ni-1:sini,1,1,1,1,0", 2, "outside 0 to 29", nullptr},
        {"bpm:125\np1000:c4", 2, "outside 0 to 999", nullptr},
        {"bpm:125\np-1:c4", 2, "outside 0 to 999", nullptr},
        {"bpm:125\nt30:p1", 2, "outside 0 to 29", nullptr},
        {"bpm:125\ni29:sini,1,1,1,1,0\np1:c4\nt29:p1", 4, "never played",
         [] { EXPECT_EQ(synth.tracks[29][0], CELL_END); }},
    });
}

TEST(SongParseBad, PiecesThatAreMended) {
    const std::string long_pattern = [] {
        std::string s = "bpm:125\np1:";
        for (int i = 0; i < 120; i++) s += "c4,";
        return s;
    }();
    const std::string long_track = [] {
        std::string s = "bpm:125\nt0:";
        for (int i = 0; i < 120; i++) s += "p1,";
        return s;
    }();
    const std::string vol_at_the_edge = [] {
        std::string s = "bpm:125\np1:";
        for (int i = 0; i < 98; i++) s += "0,";
        return s + "vol,50";  // the argument would need cell 99, the end mark's
    }();
    check_bad_songs({
        {"bpm:125\np1:c4,vol", 2, "no number after it",
         [] {
             EXPECT_EQ(cells(synth.patterns[1]), (std::vector<int32_t>{261, CELL_EMPTY, CELL_END}));
         }},
        {"bpm:125\np1:sld", 2, "no number after it",
         [] {
             EXPECT_EQ(cells(synth.patterns[1]), (std::vector<int32_t>{CELL_EMPTY, CELL_END}));
         }},
        {long_pattern.c_str(), 2, "more than 99 cells",
         [] {
             EXPECT_EQ(synth.patterns[1][98], 261);
             EXPECT_EQ(synth.patterns[1][99], CELL_END);
         }},
        {vol_at_the_edge.c_str(), 2, "more than 99 cells",
         [] {
             EXPECT_EQ(synth.patterns[1][97], 0);
             EXPECT_EQ(synth.patterns[1][98], CELL_END);
         }},
        {long_track.c_str(), 2, "more than 99 entries", [] { EXPECT_EQ(synth.tracks[0][99], CELL_END); }},
        {"bpm:125\np1:vol,99999999999,sld,-99999999999", 2, "too large for 32 bits",
         [] {
             EXPECT_EQ(synth.patterns[1][1], INT32_MAX);
             EXPECT_EQ(synth.patterns[1][3], INT32_MIN);
         }},
        {"bpm:125\ni1:sini,-5,1,1,1,0", 2, "attack -5 is negative", [] { EXPECT_EQ(synth.instrument_length[1], 4); }},
        {"bpm:125\ni1:sini,0,2,3,0,0", 2, "both 0", [] { EXPECT_EQ(synth.instrument_length[1], 6); }},
        {"bpm:125\np1:c4\nt1:p1,p1000,p-1,loop", 3, "outside 0 to 999",
         [] {
             EXPECT_EQ(cells(synth.tracks[1]), (std::vector<int32_t>{1, CELL_LOOP, CELL_END}));
         }},
        {"bpm:125\ni1:sini,1,1,1,1,0\np1:c4\nt1:loop,p1,loop", 4, "begins with 'loop'",
         [] {
             EXPECT_EQ(cells(synth.tracks[1]), (std::vector<int32_t>{1, CELL_LOOP, CELL_END}));
         }},
    });
}

TEST(SongParseBad, HugeInstrumentsAreCutOff) {
    check_bad_songs({{"bpm:125\ni1:sini,2,2,2147483647,2147483647,0", 2, "cut off after 1000",
                      [] { EXPECT_EQ(synth.instrument_length[1], 1000); }}},
                    1000);
    // The limit is the call's own: the next parse has the full length again.
    EXPECT_EQ(fresh_song("bpm:125\ni1:sini,2,2,2000,2000,0"), 0);
    EXPECT_EQ(synth.instrument_length[1], 4005);
}

TEST(SongParseBad, WhatPlayedTracksNeed) {
    check_bad_songs({
        // A played track without an instrument: silent, and the other channels play.
        {"bpm:125\ni2:sini,2,1,2,2000,0\np1:c4\nt1:p1,loop\nt2:p1,loop", 4, "no instrument line i1",
         [] {
             std::vector<int16_t> out = mix_in_calls(100, 100);
             EXPECT_NE(out[20], 0);
         }},
        // A pattern without a line, or without cells: one empty row.
        {"bpm:125\ni1:sini,1,1,1,1,0\np1:c4\nt1:p1,p7,p1,loop", 4, "pattern 7, which has no line",
         [] {
             EXPECT_EQ(cells(synth.patterns[7]), (std::vector<int32_t>{CELL_EMPTY, CELL_END}));
         }},
        {"bpm:125\ni1:sini,1,1,1,1,0\np1:c4\np2:\nt1:p2,p1,loop", 4, "pattern 2 has no cells",
         [] {
             EXPECT_EQ(cells(synth.patterns[2]), (std::vector<int32_t>{CELL_EMPTY, CELL_END}));
         }},
        // Tracks after a missing or empty one are never played; the message
        // names a track line only where there is one.
        {"bpm:125\ni1:sini,1,1,1,1,0\ni3:sini,1,1,1,1,0\np1:c4\nt1:p1\nt3:p1", 6,
         "track 3 is never played: channels stop at track 2, which has no line", nullptr},
        {"bpm:125\ni1:sini,1,1,1,1,0\ni3:sini,1,1,1,1,0\np1:c4\nt1:p1\nt2:\nt3:p1", 7,
         "track 3 is never played: channels stop at track 2, which has no entries", nullptr},
        // A track whose every entry is dropped ends the played channels.
        {"bpm:125\ni1:sini,1,1,1,1,0\np1:c4\nt1:p1\nt2:p1000", 5, "outside 0 to 999",
         [] { EXPECT_EQ(song_problem_count, 1) << problems_text(); }},
    });
}

TEST(SongParseBad, TempoOutOfOrder) {
    check_bad_songs({
        // Echo lines made before the tempo are sized for it in the end.
        {"i1:sini,1,1,1,1,0\nbpm:125\np1:c4\nt1:p1", 1, "before the tempo line",
         [] { EXPECT_GE(malloc_usable_size(synth.echo_lines[1]), 15876 * sizeof(float)); }},
        {"bpm:125\ni1:sini,1,1,1,1,0\nbpm:140\np1:c4\nt1:p1", 3, "tempo changes",
         [] {
             EXPECT_EQ(synth.echo_length, 14175);
             EXPECT_GE(malloc_usable_size(synth.echo_lines[1]), 14175 * sizeof(float));
         }},
        // No tempo at all: nothing plays.
        {"i1:sini,1,1,1,1,0\np1:c4\nt1:p1", 1, "no tempo line",
         [] {
             std::vector<int16_t> out = mix_in_calls(3000, 1024);
             EXPECT_EQ(out, std::vector<int16_t>(6000, 0));
             EXPECT_EQ(synth.sample_counter.load(), 3000);
         }},
    });
}

TEST(SongParseBad, LinesAreCountedInTheOriginalText) {
    check_bad_songs({
        {"\r\n\r\n  bpm : 2 \r\n", 3, "out of range", nullptr},
        {"#a\n\n\n#b\nbpm:125\ni1:x", 6, "six fields", nullptr},
    });
    // Problems come out in line order, including the ones found at the end.
    fresh_song("bpm:125\np1:c4\nt1:p1\nbpm\nt2:p1\ni2:sini,1,1,1,1,0");
    ASSERT_EQ(song_problem_count, 2) << problems_text();
    EXPECT_EQ(song_problems[0].line, 3);  // track 1 has no instrument
    EXPECT_EQ(song_problems[1].line, 4);  // tempo line without a value
}

// ---- song_check: the parser's reading, into a record of the caller's ----

SynthState checked;  // large: static, as the tools keep theirs
SongProblem check_problems[SONG_MAX_PROBLEMS];

int32_t check_text(std::string text, int32_t longest = SYNTH_MAX_INSTRUMENT_SAMPLES) {
    text.push_back('\0');
    return song_check(&text[0], &checked, check_problems, longest);
}

// 28 instruments of 2^24 samples: 1.8 GiB once rendered.
std::string hungry_song() {
    std::string text = "bpm:125\np1:c4\n";
    for (int n = 1; n <= SYNTH_LAST_TRACK; n++)
        text += "i" + std::to_string(n) + ":sini,1,0,16777000,100,0\nt" + std::to_string(n) + ":p1,loop\n";
    return text;
}

TEST(SongCheck, ReadsAsTheParserDoes) {
    struct Case {
        std::string text;
        int32_t longest;
    };
    const Case cases[] = {
        {embedded_song, SYNTH_MAX_INSTRUMENT_SAMPLES},
        {song_file("features.song"), SYNTH_MAX_INSTRUMENT_SAMPLES},
        // Problems of every kind, the late checks' among them.
        {"i1:kohina,1,1,1,1,0,0,30,20\nbpm:140\np1:c4,vol\np2\nt1:p1,p2,p7,loop\nt3:p1\ni1:x,2,-3,1,1,0",
         SYNTH_MAX_INSTRUMENT_SAMPLES},
        {"bpm:125\ni1:sini,2,2,2147483647,2147483647,0\ni2:saha,5,5,5,5,5\np1:c4\nt1:p1\nt2:p1", 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t found = check_text(c.text, c.longest);
        int32_t problems = fresh_song(c.text, c.longest);
        ASSERT_EQ(found, problems) << problems_text();
        for (int32_t i = 0; i < found; i++) {
            EXPECT_EQ(check_problems[i].line, song_problems[i].line);
            EXPECT_STREQ(check_problems[i].message, song_problems[i].message);
        }
        Parsed expected = parsed();
        int64_t allocated = 0;
        for (int n = 0; n < SYNTH_CHANNELS; n++)
            if (synth.instrument_samples[n])
                allocated += (synth.instrument_length[n] + (synth.echo_lines[n] ? synth.echo_length : 0)) * 4;
        expected.samples.clear();  // nothing is rendered
        EXPECT_TRUE(parsed(checked) == expected);
        EXPECT_EQ(song_render_bytes(&checked), allocated);
        for (int n = 0; n < SYNTH_CHANNELS; n++) {
            EXPECT_EQ(checked.instrument_samples[n], nullptr) << n;
            EXPECT_EQ(checked.echo_lines[n], nullptr) << n;
        }
    }
}

TEST(SongCheck, LeavesTheSongPlayingAlone) {
    const std::string playing = song_file("features.song");
    const int32_t before = 30000, after = 20000;
    ASSERT_EQ(fresh_song(playing), 0) << problems_text();
    std::vector<int16_t> whole(2 * (before + after));
    mix_frames(whole.data(), before);
    Parsed tables = parsed();

    // Another song, with problems, and another tempo and waveforms.
    EXPECT_GE(check_text("bpm:90\ni1:saha,1,2,3,4000,0\ni2:kantti,1,1,1,1,0\np1:c3,x\nt1:p1,loop\nt2:p9"), 1);
    EXPECT_TRUE(parsed() == tables);
    EXPECT_EQ(song_problem_count, 0) << problems_text();
    EXPECT_EQ(synth_frames_mixed(), before);
    std::vector<int16_t> rest(2 * after);
    mix_frames(rest.data(), after);

    ASSERT_EQ(fresh_song(playing), 0);
    mix_frames(whole.data(), before + after);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + 2 * before));
}

TEST(SongCheck, AllocatesNothingAndTellsWhatRenderingWould) {
    std::string text = hungry_song();
    text.push_back('\0');
    struct mallinfo2 before = mallinfo2();
    int32_t found = song_check(&text[0], &checked, check_problems);
    struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(found, 0);
    EXPECT_EQ(after.uordblks, before.uordblks);
    EXPECT_EQ(after.hblkhd, before.hblkhd);  // no mapped blocks either
    // Each instrument 1 + 0 + 16777000 + 100 + 1 samples, each echo 3 rows of 5292 frames.
    EXPECT_EQ(song_render_bytes(&checked), (int64_t)SYNTH_LAST_TRACK * (16777102 + 15876) * 4);
}

}  // namespace

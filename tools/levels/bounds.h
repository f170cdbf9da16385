// bounds.h - the bounds the soundtrack keeps, read from a table of names and
// numbers (data/soundtrack_bounds.txt, compiled in as soundtrack_bounds; the
// composing scripts read the same file). The table says what each bound is.
#pragma once

struct SoundtrackBounds {
    double clamped_share_max;
    double integrated_lufs_min, integrated_lufs_max;
    double settle_seconds;
    double bar_loudness_lufs_min, bar_loudness_lufs_max;
    double silent_bars_max;
    double ending_drop_lu_min;
    double ending_last_half_second_dbfs_max;
};

// data/soundtrack_bounds.txt as built in.
extern char soundtrack_bounds[];

// Reads the table `text` (named `name` in messages) into *bounds. Every bound
// must be there once, with a number; on a mistake prints
// "TOOL: NAME:LINE: what is wrong" for each and returns false.
bool bounds_read(const char *text, const char *name, const char *tool, SoundtrackBounds *bounds);

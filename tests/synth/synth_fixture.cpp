#include "synth_fixture.h"

#include "big_endian.h"
#include "reference_mixer.h"

#include <stdio.h>

#ifndef SONGS_DIR
#error "SONGS_DIR names the folder of the test songs"
#endif

std::string song_file(const char *name) {
    std::string path = std::string(SONGS_DIR) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    return text;
}

std::vector<int16_t> mix_in_calls(int32_t frames, int32_t call) {
    std::vector<int16_t> out(2 * (size_t)frames);
    for (int32_t done = 0; done < frames; done += call) {
        int32_t count = frames - done < call ? frames - done : call;
        mix_frames(out.data() + 2 * done, count);
    }
    for (int16_t &s : out) s = big_endian(s);  // the device's order back to the host's
    return out;
}

std::vector<int16_t> mix_plainly(int32_t frames) {
    std::vector<int16_t> out(2 * (size_t)frames);
    reference_mix(out.data(), frames);
    return out;
}

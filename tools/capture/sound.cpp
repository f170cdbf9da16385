// The capture's sound: the mixer run one device call at a time, as far as
// each picture needs, and what falls into the span written to the WAV.
#include "capture.h"

#include "shown.h"
#include "wav.h"

#include <errno.h>
#include <string.h>

OutFile wav_out;
OutFile sound_copy;        // the sound again for ffmpeg, when the WAV is written through
static bool sound_copied;  // sound_copy is open
static bool sound_wanted;  // false: no sound is written
static int64_t wav_first;  // audio frames wav_first .. wav_end - 1 go into the WAV
static int64_t wav_end;
static int32_t calls_mixed;

static void write_sound(const void *data, size_t size) {
    out_write(&wav_out, data, size);
    if (sound_copied) out_write(&sound_copy, data, size);
}

// The first failed write of the sound, else 0; nothing more is written then.
int sound_error() { return wav_out.error ? wav_out.error : sound_copy.error; }

// Runs the mixer, one device call at a time, until `calls` calls are done,
// writing what falls into the WAV's span.
void mix_to(int32_t calls) {
    int16_t device[AUDIO_VALUES];
    uint8_t wav[DEVICE_FRAMES * WAV_FRAME_BYTES];
    for (; calls_mixed < calls; calls_mixed++) {
        audio_callback(nullptr, (uint8_t *)device, (int)sizeof wav);  // also what the scope and the rings show
        if (!sound_wanted || sound_error()) continue;
        int64_t start = (int64_t)calls_mixed * DEVICE_FRAMES;
        int64_t from = start > wav_first ? start : wav_first;
        int64_t to = start + DEVICE_FRAMES < wav_end ? start + DEVICE_FRAMES : wav_end;
        if (from >= to) continue;
        int32_t count = (int32_t)(to - from);
        wav_from_device(wav, device + 2 * (from - start), count);
        write_sound(wav, (size_t)count * WAV_FRAME_BYTES);
    }
}

// The WAV, and for ffmpeg a copy of the sound it can read when the WAV goes
// to a device or a FIFO.
bool open_sound(bool for_ffmpeg, int64_t first, int64_t end) {
    if (!out_open(&wav_out, wav_path)) return false;
    if (for_ffmpeg && !wav_out.temporary[0]) {
        static char copy_path[PATH_MAX];
        if (!join(copy_path, options.outdir, ".orvanta-sound.wav")) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (!out_open(&sound_copy, copy_path)) return false;
        sound_copied = true;
    }
    sound_wanted = true;
    wav_first = first;
    wav_end = end;
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, (int32_t)(end - first));
    write_sound(header, sizeof header);
    return !sound_error();
}

// The last frame's sound runs on until the next frame would start.
bool finish_sound(int64_t audio_end) {
    mix_to((int32_t)((audio_end + DEVICE_FRAMES - 1) / DEVICE_FRAMES));
    if (!sound_error()) return true;
    return !fail("%s: %s", shown(wav_path), strerror(sound_error()));
}

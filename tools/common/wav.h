// wav.h - the WAV files the tools write: 16-bit stereo PCM at 44100 Hz,
// holding the samples exactly as the mixer computed them.
//
//     uint8_t header[WAV_HEADER_BYTES];
//     wav_header(header, frames);            // then the frames themselves:
//     audio_callback(nullptr, device, bytes);
//     wav_from_device(data, device, frames_in_that_call);
//
// Two tools that write the same mixer frames this way write the same bytes.
#pragma once

#include <stdint.h>

enum {
    WAV_SAMPLE_RATE = 44100,
    WAV_FRAME_BYTES = 4,    // two 16-bit samples, left first
    WAV_HEADER_BYTES = 44,  // RIFF header, PCM format block, data chunk header
};

// The header of a file that holds `frames` frames.
void wav_header(uint8_t header[WAV_HEADER_BYTES], int32_t frames);

// Turns `frames` frames as the audio device takes them (big-endian, the
// order audio_callback writes) into the WAV's little-endian order.
void wav_from_device(uint8_t *wav, const uint8_t *device, int32_t frames);

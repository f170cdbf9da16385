// wav.h - the WAV files the tools write: 16-bit stereo PCM at the demo's
// sample rate, holding the samples exactly as the mixer computed them.
//
//     uint8_t header[WAV_HEADER_BYTES];
//     wav_header(header, frames);            // then the frames themselves:
//     int16_t device[AUDIO_VALUES];
//     audio_callback(nullptr, (uint8_t *)device, frames_in_that_call * WAV_FRAME_BYTES);
//     wav_from_device(data, device, frames_in_that_call);
//
// Two tools that write the same mixer frames this way write the same bytes.
#pragma once

#include "synth.h"

#include <stdint.h>

enum {
    WAV_SAMPLE_RATE = AUDIO_SAMPLE_RATE,
    WAV_FRAME_BYTES = 4,    // two 16-bit samples, left first
    WAV_HEADER_BYTES = 44,  // RIFF header, PCM format block, data chunk header
};

// The header of a file that holds `frames` frames.
void wav_header(uint8_t header[WAV_HEADER_BYTES], int32_t frames);

// Writes `frames` frames of device samples (big-endian, as audio_callback
// writes them) as the WAV's little-endian bytes, whatever the host's order.
void wav_from_device(uint8_t *wav, const int16_t *device, int32_t frames);

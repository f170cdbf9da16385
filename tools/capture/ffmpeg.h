// ffmpeg.h - encoding the captured pictures with the ffmpeg program.
//
//     const char *ffmpeg = ffmpeg_find();        // null: no ffmpeg on PATH
//     encoder_start(ffmpeg, fps, w, h, "video.mp4");
//     encoder_frame(rgb, w * h * 3);              // once per picture
//     encoder_finish();                           // waits for ffmpeg
//     ffmpeg_mux(ffmpeg, "video.mp4", "sound.wav", "both.mp4");
//
// ffmpeg's own complaints go to standard error as it prints them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The ffmpeg program found on PATH, or null.
const char *ffmpeg_find();

// Starts ffmpeg reading raw RGB pictures (3 bytes a pixel, rows top first)
// from a pipe and writing H.264 (yuv420p) video without sound to `out`, an
// MP4 file. Returns false with errno set when it cannot be started.
bool encoder_start(const char *ffmpeg, int32_t fps, int32_t width, int32_t height, const char *out);

// Hands one picture to the encoder. False when ffmpeg has stopped reading.
bool encoder_frame(const uint8_t *rgb, size_t bytes);

// Ends the input and waits for ffmpeg. True when it wrote its file.
bool encoder_finish();

// Writes `out`: the video of `video` as it is, with the sound of `wav`
// encoded as AAC. True when ffmpeg succeeded.
bool ffmpeg_mux(const char *ffmpeg, const char *video, const char *wav, const char *out);

// ffmpeg.h - encoding the captured pictures with the ffmpeg program, in one
// of three quality modes.
//
//     const char *ffmpeg = ffmpeg_find();                  // null: no ffmpeg on PATH
//     VideoFormat format = {QUALITY_WEB, fps, layout};
//     bool direct = encoder_keeps_up(&format);
//     encoder_start(ffmpeg, &format, direct, "video");     // direct: the final video
//     encoder_frame(rgb, DISPLAY_WIDTH * DISPLAY_HEIGHT * 3);  // once per picture
//     encoder_finish();                                    // waits for ffmpeg
//     finish_start(ffmpeg, &format, !direct, "video", "sound.wav", "out.mp4");
//     for (int32_t frames; (frames = finish_progress()) >= 0;) ...
//     finish_wait();
//
// Without `direct` the pictures go into a lossless intermediate as fast as
// they come, and the final encoding is a second pass over it: the renderer
// never waits for a slow encoder. Both ways give the same bytes.
//
// ffmpeg's own complaints go to standard error as it prints them.
#pragma once

#include "layout.h"

#include <stddef.h>
#include <stdint.h>

enum Quality {
    QUALITY_ARCHIVE,  // lossless: every decoded frame is the picture drawn; RGB H.264 and FLAC in Matroska
    QUALITY_WEB,      // 4:2:0 H.264 tuned for fidelity and AAC in MP4, for video sites and players
    QUALITY_PREVIEW,  // 4:2:0 H.264 as fast as it goes and AAC in MP4, for a quick look
};

struct VideoFormat {
    Quality quality;
    int32_t fps;
    Layout layout;  // the picture's place in the frame; archive keeps the picture as drawn
};

// The file name extension of the mode's video: "mkv" or "mp4".
const char *quality_extension(Quality quality);

// Whether ffmpeg encodes `format` as fast as the renderer draws, so that the
// two can run side by side without slowing the renderer.
bool encoder_keeps_up(const VideoFormat *format);

// The ffmpeg program found on PATH, or null.
const char *ffmpeg_find();

// The time a second pass takes a picture, as a multiple of what the first
// pass (rendering into the lossless intermediate) takes: the progress line's
// guess until the second pass has measured itself.
double second_pass_cost(const VideoFormat *format);

// Starts ffmpeg reading raw RGB pictures (3 bytes a pixel, rows top first,
// DISPLAY_WIDTH x DISPLAY_HEIGHT) from a pipe and writing video without sound
// to `out`: the final encoding when `direct`, else a lossless intermediate.
// Returns false with errno set when it cannot be started.
bool encoder_start(const char *ffmpeg, const VideoFormat *format, bool direct, const char *out);

// Hands one picture to the encoder. False when ffmpeg has stopped reading.
bool encoder_frame(const uint8_t *rgb, size_t bytes);

// Ends the input and waits for ffmpeg. True when it wrote its file.
bool encoder_finish();

// Starts ffmpeg writing `out`, the finished file: the video of `video`,
// encoded as `format` when `encode` (a second pass over the intermediate),
// else as it is, with the sound of `wav` in the mode's audio format.
bool finish_start(const char *ffmpeg, const VideoFormat *format, bool encode, const char *video, const char *wav,
                  const char *out);

// Waits for ffmpeg's next report (it sends one every half second), a signal
// or a quarter of a second: the frames written so far, or -1 once ffmpeg has
// stopped reporting.
int32_t finish_progress();

// Waits for ffmpeg. True when it wrote its file.
bool finish_wait();

// The frames ffmpeg last reported written: after finish_wait, all it wrote.
int32_t finish_frames();

// Stops whichever ffmpeg runs, at once, and waits for it: for an interrupted
// capture, whose files are discarded anyway.
void ffmpeg_stop();

// A video: the span planned, its frames drawn and handed to ffmpeg (or
// written as PNG frames), the sound added, and the files put in place.
#include "capture.h"

#include "ffmpeg.h"
#include "level.h"
#include "png.h"
#include "progress.h"
#include "shown.h"
#include "usage.h"

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct Encoding {
    const char *ffmpeg;  // null: PNG frames instead
    VideoFormat format;
    bool direct;  // the final video made while rendering, else a second pass over a lossless intermediate
};

// Plans the span. Returns 0, or the exit status of a usage error it has reported.
static int plan_span(VideoPlan *plan) {
    switch (plan_video(options.fps, options.from, options.to, plan)) {
    case PLAN_OK: return 0;
    case PLAN_AFTER_END: {
        // Whole microseconds, rounded down: a --from that is after the last
        // frame never prints as that frame's own moment.
        int64_t us = (int64_t)plan->demo_last * 1000000 / plan->fps;
        return usage_error(
            COMMAND, "--from %s is after the demo's end: its last frame at %d fps (frame %d) is at %d.%06d s",
            shown(options.from_text), options.fps, plan->demo_last, (int)(us / 1000000), (int)(us % 1000000));
    }
    case PLAN_EMPTY: break;
    }
    return usage_error(COMMAND, "no frame at %d fps lies between --from and --to", options.fps);
}

// Warns of a frame size and rate that many hardware decoders refuse.
static void warn_of_level(const VideoFormat *format) {
    const Layout *l = &format->layout;
    int32_t level = h264_level(l->frame_width, l->frame_height, format->fps);
    if (format->quality == QUALITY_ARCHIVE || level <= HARDWARE_LEVEL) return;
    char needed[32];
    if (level) {
        snprintf(needed, sizeof needed, "level %d.%d", level / 10, level % 10);
    } else {
        snprintf(needed, sizeof needed, "beyond level 6.2");
    }
    fprintf(stderr,
            "orvanta-capture: warning: %dx%d at %d fps needs H.264 %s; many hardware decoders play no more than "
            "level %d.%d (1920x1080 at 60 fps): a lower --fps, --scale or --size plays on more of them\n",
            l->frame_width, l->frame_height, format->fps, needed, HARDWARE_LEVEL / 10, HARDWARE_LEVEL % 10);
}

static bool write_frame_png(int32_t index) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%06d.png", frames_partial, index) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return png_write(path, picture, WIDTH, HEIGHT);
}

// Starts ffmpeg on the pictures, or says that PNG frames come instead.
static bool start_encoding(const Encoding *encoding) {
    if (!encoding->ffmpeg) {
        fprintf(stderr,
                "orvanta-capture: ffmpeg is not on PATH: no %s; writing the pictures as %s/NNNNNN.png instead\n",
                video_name, shown(frames_path));
        return true;
    }
    if (!encoder_start(encoding->ffmpeg, &encoding->format, encoding->direct, video_partial))
        return !fail("cannot start %s: %s", encoding->ffmpeg, strerror(errno));
    warn_of_level(&encoding->format);
    return true;
}

// Frames before the span: only the sound runs on, up to the last frame a
// full run draws, which is drawn here unseen. Returns the renderer's last
// drawn moment in milliseconds, or -1 when it failed to draw that frame.
static int32_t draw_primer(const VideoPlan *plan) {
    if (plan->primer < 0) return 0;
    Moment primer = video_moment(plan->primer, plan->fps);
    if (draw_moment(primer)) return moment_ms(primer);
    fail("the renderer did not draw frame %d, which it draws in a full run", plan->primer);
    return -1;
}

// The lossless intermediate's bytes after each picture, as a running sum
// (intermediate_work[k] for the first k): what each picture will cost the
// second pass, for its progress. ffmpeg writes the file a few seconds of
// video at a time; each step is spread evenly over the pictures since the last.
enum { MAX_VIDEO_FRAMES = MAX_FPS * (DEMO_END_FRAME / AUDIO_SAMPLE_RATE + 2) };
static int64_t intermediate_work[MAX_VIDEO_FRAMES + 1];
static int32_t work_noted;  // pictures up to which intermediate_work holds

// Notes the intermediate's size once `done` pictures have gone to ffmpeg;
// `complete` once ffmpeg has written them all.
static void note_work(int32_t done, bool complete) {
    struct stat info;
    if (done > MAX_VIDEO_FRAMES || done <= work_noted || stat(video_partial, &info) != 0) return;
    int64_t before = intermediate_work[work_noted];
    int64_t grown = info.st_size > before ? info.st_size - before : 0;
    if (grown == 0 && !complete) return;
    for (int32_t k = work_noted + 1; k <= done; k++)
        intermediate_work[k] = before + grown * (k - work_noted) / (done - work_noted);
    work_noted = done;
}

// Draws the span's frames and hands them on. False after a failure it has
// reported; true also when a signal stopped it.
static bool draw_span(const VideoPlan *plan, const Encoding *encoding, int32_t last_ms) {
    int32_t total = plan->end - plan->first;
    for (int32_t done = 0; done < total && !out_signal(); done++) {
        int32_t k = plan->first + done;
        Moment t = video_moment(k, plan->fps);
        bool expected = pacing_due(&last_ms, moment_ms(t));
        bool drawn = draw_moment(t);
        const char *problem = nullptr;
        int problem_errno = 0;  // for the problems that come from writing
        if (drawn != expected) {
            problem = expected ? "the renderer skipped a frame its pacing makes due"
                               : "the renderer drew a frame its pacing does not make due";
        } else if ((quit_requested != 0) != (k == plan->demo_last)) {
            problem =
                quit_requested ? "the demo ended before its planned end" : "the demo did not end at its planned end";
        } else if (sound_error()) {
            problem = "cannot write the sound";
            problem_errno = sound_error();
        } else if (encoding->ffmpeg ? !encoder_frame(picture, PICTURE_BYTES) : !write_frame_png(done)) {
            problem = encoding->ffmpeg ? "ffmpeg stopped taking pictures" : "cannot write a picture";
            problem_errno = errno;
        }
        if (problem) {
            fail("frame %d: %s%s%s", k, problem, problem_errno ? ": " : "",
                 problem_errno ? strerror(problem_errno) : "");
            return false;
        }
        if (!options.quiet) progress_update(done + 1);
        if (!encoding->direct) note_work(done + 1, false);
    }
    return true;
}

// ffmpeg adds the sound to the video, which a second pass encodes now when
// the pictures went into a lossless intermediate, into the video's temporary
// file (or, for a device or a FIFO, into a file of its own that is then
// copied there). False also when a signal stops it.
static bool finish_video(const Encoding *encoding, int32_t total) {
    const char *sound = wav_out.temporary[0] ? wav_out.temporary : sound_copy.temporary;
    const char *muxed = video_out.temporary[0] ? video_out.temporary : mux_partial;
    if (!finish_start(encoding->ffmpeg, &encoding->format, !encoding->direct, video_partial, sound, muxed))
        return !fail("cannot start %s: %s", encoding->ffmpeg, strerror(errno));
    bool with_progress = !encoding->direct && !options.quiet;
    if (with_progress) {
        note_work(total, true);  // the last pictures' share, now that ffmpeg has written them
        progress_next_pass("2/2 encode", work_noted == total ? intermediate_work : nullptr);
    }
    for (int32_t encoded; !out_signal() && (encoded = finish_progress()) >= 0;)
        if (with_progress) progress_update(encoded);
    if (out_signal()) {
        ffmpeg_stop();  // its file is discarded: no need to wait for the rest
        return false;
    }
    bool finished = finish_wait();
    int32_t written = finish_frames();
    const char *what = encoding->direct ? "add the sound to the video" : "encode the video";
    if (!finished) return !fail("%s: ffmpeg could not %s", shown(video_path), what);
    // A success with frames missing is a failure all the same.
    if (written != total)
        return !fail("%s: ffmpeg could not %s: it wrote %d of the %d frames", shown(video_path), what, written, total);
    if (muxed == mux_partial && !copy_into(mux_partial, &video_out))
        return !fail("%s: %s", shown(video_path), strerror(errno));
    return true;
}

// Renders the span and ends the encoder's input: false after a failure it
// has reported, true also when a signal stopped it.
static bool render_span(const VideoPlan *plan, const Encoding *encoding, int64_t audio_end) {
    int32_t last_ms = draw_primer(plan);
    bool ok = last_ms >= 0;
    int32_t total = plan->end - plan->first;
    if (ok && !options.quiet) {
        const char *phase = !encoding->ffmpeg ? "render" : encoding->direct ? "render+encode" : "1/2 render";
        progress_start(total, plan->fps, encoding->ffmpeg && !encoding->direct ? 2 : 1,
                       second_pass_cost(&encoding->format), phase);
    }
    ok = ok && draw_span(plan, encoding, last_ms);
    SDL_Quit();
    ok = ok && (out_signal() || finish_sound(audio_end));
    if (!encoding->ffmpeg) return ok;
    if (out_signal()) {
        ffmpeg_stop();  // its file is discarded: no need to wait for the rest
        return ok;
    }
    if (!encoder_finish() && ok) return !fail("ffmpeg failed to encode the video");
    return ok;
}

int capture_video() {
    VideoPlan plan;
    int status = plan_span(&plan);
    if (status) return status;
    status = start_capture();
    if (status) return status;

    Encoding encoding = {ffmpeg_find(), {options.quality, plan.fps, options.layout}, false};
    encoding.direct = encoder_keeps_up(&encoding.format);
    int64_t audio_first = moment_audio_frame(video_moment(plan.first, plan.fps));
    int64_t audio_end = moment_audio_frame(video_moment(plan.end, plan.fps));
    bool ok = open_outputs(encoding.ffmpeg != nullptr, audio_first, audio_end) && start_encoding(&encoding);
    if (!ok) SDL_Quit();
    ok = ok && render_span(&plan, &encoding, audio_end);
    ok = ok && (out_signal() || !encoding.ffmpeg || finish_video(&encoding, plan.end - plan.first) || out_signal());
    if (!ok || out_signal()) {
        give_up();
        if (!ok) return EXIT_FAILED;
        return interrupted_status("nothing written");
    }
    if (!options.quiet) progress_finish();
    int lock = lock_outdir();
    if (lock == LOCK_SIGNALLED || lock == LOCK_FAILED) {
        give_up();
        return lock == LOCK_FAILED ? EXIT_FAILED : interrupted_status("nothing written");
    }
    // From here on a signal is too late: the outputs go into place together.
    ok = commit_outputs(encoding.ffmpeg != nullptr);
    if (lock >= 0) close(lock);  // and the lock with it
    discard_partials();
    return ok ? 0 : EXIT_FAILED;
}

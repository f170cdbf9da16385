// rand() and srand() as the native demo's C library (GNU's) computes them,
// for the builds whose C library is another's.
//
// The noise waveform is the unseeded rand() sequence, so the web and Windows
// builds have to draw the very same numbers to play the very same samples;
// emscripten's C library and Windows' have generators of their own. GNU's is an additive feedback generator
// over 31 words: seeded by 16807 x mod (2^31 - 1), then each step adds the word
// three places behind into the word at the front, and the front word shifted
// right by one is the number. The first 310 numbers after seeding are dropped.
// Not seeding is seeding with 1.
#include <stdint.h>
#include <stdlib.h>

enum {
    WORDS = 31,
    SEPARATION = 3,  // how far the rear tap trails the front one
    DROPPED = 310,   // numbers thrown away after seeding
};

static uint32_t words[WORDS];
static int32_t front, rear;
static bool seeded;

static uint32_t next_word() {
    words[front] += words[rear];
    uint32_t word = words[front];
    front = (front + 1) % WORDS;
    rear = (rear + 1) % WORDS;
    return word;
}

extern "C" void srand(unsigned seed) {
    int32_t word = seed == 0 ? 1 : (int32_t)seed;
    words[0] = (uint32_t)word;
    for (int32_t i = 1; i < WORDS; i++) {
        // 16807 x mod (2^31 - 1) without overflow (Schrage's method).
        int32_t high = word / 127773, low = word % 127773;
        word = 16807 * low - 2836 * high;
        if (word < 0) word += 2147483647;
        words[i] = (uint32_t)word;
    }
    front = SEPARATION;
    rear = 0;
    seeded = true;
    for (int32_t i = 0; i < DROPPED; i++) next_word();
}

extern "C" int rand(void) {
    if (!seeded) srand(1);
    return (int)(next_word() >> 1);
}

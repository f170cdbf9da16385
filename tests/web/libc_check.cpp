// Prints what the synthesizer needs of the C library: the unseeded rand()
// sequence and fmaf() rounding once, over cases where rounding twice goes
// wrong. Built natively, against the C library the native demo runs on, and
// for the web build, against src/web's; the two outputs must be the same.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t bits_of(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// A generator of its own for the cases, so that rand() is only printed.
static uint64_t state = 0x9E3779B97F4A7C15u;
static uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (uint32_t)(state >> 32);
}

static uint64_t digest = 1469598103934665603u;  // FNV-1a over the results
static void add(uint32_t v) {
    for (int i = 0; i < 4; i++) digest = (digest ^ ((v >> (8 * i)) & 255)) * 1099511628211u;
}

int main() {
    // The first numbers, then a digest of the noise table's worth and more.
    printf("rand:");
    for (int i = 0; i < 5; i++) printf(" %d", rand());
    digest = 1469598103934665603u;
    for (int i = 0; i < 1000000; i++) add((uint32_t)rand());
    printf(" digest %016llx\n", (unsigned long long)digest);
    srand(1);
    printf("rand after srand(1): %d\n", rand());

    // x * y lies a hair off half a unit of z's last place, so that x * y + z
    // rounded to a double sits exactly halfway between two floats: the exact
    // value is below it for u = 1 + a 2^-23 and v = 1 - a 2^-23 (u v = 1 -
    // a^2 2^-46), and signs and order turn that every way. Also where the
    // result is a subnormal float, whose halfway points lie elsewhere.
    int printed = 0, cases = 0;
    digest = 1469598103934665603u;
    for (int i = 0; i < 200000; i++) {
        float a = (float)(1 + next() % 4096);
        float u = 1.0f + a * 0x1p-23f, v = 1.0f - a * 0x1p-23f;
        int e = (int)(next() % 200) - 100;
        float z = ldexpf(1.0f + (float)(next() % (1u << 23)) * 0x1p-23f, e);
        float x = u, y = ldexpf(v, e - 24);
        if (next() & 1) z = -z;
        if (next() & 1) y = -y;
        if (next() & 1) {
            float t = x;
            x = y;
            y = t;
        }
        float r = fmaf(x, y, z);
        add(bits_of(r));
        cases++;
        if (printed < 8) {
            printf("fmaf(%a, %a, %a) = %a\n", x, y, z, r);
            printed++;
        }
        // Subnormal results: x y = 2^-150 (1 - a^2 2^-46), z a multiple of 2^-149.
        float xs = ldexpf(u, -75), ys = ldexpf(v, -75);
        float zs = ldexpf((float)(next() % (1u << 20)), -149);
        if (next() & 1) ys = -ys;
        r = fmaf(xs, ys, zs);
        add(bits_of(r));
        cases++;
        if (printed < 12 && i % 2 == 1) {
            printf("fmaf(%a, %a, %a) = %a\n", xs, ys, zs, r);
            printed++;
        }
        // And plain ones, anywhere.
        uint32_t xb = next(), yb = next(), zb = next();
        float xr, yr, zr;
        memcpy(&xr, &xb, 4);
        memcpy(&yr, &yb, 4);
        memcpy(&zr, &zb, 4);
        r = fmaf(xr, yr, zr);
        if (r == r) add(bits_of(r));  // a NaN's payload is the library's own
        cases++;
    }
    printf("fmaf: %d cases, digest %016llx\n", cases, (unsigned long long)digest);
    return 0;
}

// fmaf() with the one rounding the synthesizer's arithmetic relies on, for
// the builds whose C library is not GNU's.
//
// Where the processor has no fused multiply-add (WebAssembly has none; on
// x86-64 the mixer's copy for processors without one), std::fma on floats is
// the C library's fmaf. Windows' (mingw-w64's) rounds some results otherwise
// than GNU's. Emscripten's computes x * y + z in double precision and
// mends the one case where rounding twice goes wrong, a double result exactly
// halfway between two floats, by rounding once more toward zero; but it has
// no rounding modes, so that mend always moves away from zero and is wrong
// whenever the exact result lies below the halfway point.
//
// Here the double sum is rounded to odd instead: when it is inexact and its
// last bit is even, it moves one step toward the exact value. A result rounded
// to odd with at least two bits more than a float rounds to the nearest float
// exactly as the exact value would, so the single conversion that follows
// gives the correctly rounded result, subnormal floats included.
#include <math.h>
#include <stdint.h>
#include <string.h>

extern "C" float fmaf(float x, float y, float z) {
    double product = (double)x * (double)y;  // exact: 24 + 24 bits fit in 53
    double sum = product + (double)z;
    if (!isfinite(sum)) return (float)sum;
    // The sum's rounding error, exactly (Knuth's two-sum).
    double z_part = sum - product;
    double error = (product - (sum - z_part)) + ((double)z - z_part);
    if (error != 0.0) {
        uint64_t bits;
        memcpy(&bits, &sum, sizeof bits);
        // sum is not zero here: a sum that rounds to zero is exact.
        if ((bits & 1) == 0) {
            if ((error > 0.0) == (sum > 0.0))
                bits++;  // away from zero
            else
                bits--;
        }
        memcpy(&sum, &bits, sizeof sum);
    }
    return (float)sum;
}

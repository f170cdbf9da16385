// A minimal PNG writer: one IDAT chunk of zlib-compressed rows, no filters.
#include "png.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

enum {
    PNG_BIT_DEPTH = 8,
    PNG_COLOUR_RGB = 2,
    PNG_FILTER_NONE = 0,  // the byte in front of every row
    // Black backgrounds dominate the demo's pictures; the fastest level
    // already shrinks them well, and the frames fallback writes thousands.
    PNG_ZLIB_LEVEL = 1,
};

static void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (24 - 8 * i));
}

// A chunk: length, type, data, CRC of type and data.
static bool write_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t size) {
    uint8_t head[8];
    put_be32(head, size);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32(crc, data, size);
    uint8_t tail[4];
    put_be32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (size == 0 || fwrite(data, 1, size, f) == size) &&
           fwrite(tail, 1, 4, f) == 4;
}

bool png_write(const char *path, const uint8_t *rgb, int32_t width, int32_t height) {
    size_t row = (size_t)width * 3;
    size_t raw_size = (row + 1) * (size_t)height;
    uLongf packed_size = compressBound((uLong)raw_size);
    uint8_t *raw = (uint8_t *)malloc(raw_size);
    uint8_t *packed = (uint8_t *)malloc(packed_size);
    bool ok = raw && packed;
    if (!ok) errno = ENOMEM;
    if (ok) {
        for (int32_t y = 0; y < height; y++) {
            raw[y * (row + 1)] = PNG_FILTER_NONE;
            memcpy(raw + y * (row + 1) + 1, rgb + y * row, row);
        }
        ok = compress2(packed, &packed_size, raw, (uLong)raw_size, PNG_ZLIB_LEVEL) == Z_OK;
        if (!ok) errno = ENOMEM;
    }
    FILE *f = ok ? fopen(path, "wb") : nullptr;
    if (ok && f) {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t header[13];
        put_be32(header, (uint32_t)width);
        put_be32(header + 4, (uint32_t)height);
        header[8] = PNG_BIT_DEPTH;
        header[9] = PNG_COLOUR_RGB;
        header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
        ok = fwrite(signature, 1, 8, f) == 8 && write_chunk(f, "IHDR", header, 13) &&
             write_chunk(f, "IDAT", packed, (uint32_t)packed_size) && write_chunk(f, "IEND", nullptr, 0);
        int saved = errno;
        if (fclose(f) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        if (!ok) unlink(path);
        errno = saved;
    } else if (ok) {
        ok = false;  // fopen set errno
    }
    free(raw);
    free(packed);
    return ok;
}

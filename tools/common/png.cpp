// A minimal PNG writer: one IDAT chunk of zlib-compressed rows, no filters.
#include "png.h"

#include "out_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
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
static void write_chunk(OutFile *out, const char *type, const uint8_t *data, uint32_t size) {
    uint8_t head[8];
    put_be32(head, size);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32(crc, data, size);
    uint8_t tail[4];
    put_be32(tail, (uint32_t)crc);
    out_write(out, head, 8);
    out_write(out, data, size);
    out_write(out, tail, 4);
}

bool png_write(const char *path, const uint8_t *rgb, int32_t width, int32_t height) {
    size_t row = (size_t)width * 3;
    size_t raw_size = (row + 1) * (size_t)height;
    uLongf packed_size = compressBound((uLong)raw_size);
    uint8_t *raw = (uint8_t *)malloc(raw_size);
    uint8_t *packed = (uint8_t *)malloc(packed_size);
    bool ok = raw && packed;
    if (ok) {
        for (int32_t y = 0; y < height; y++) {
            raw[y * (row + 1)] = PNG_FILTER_NONE;
            memcpy(raw + y * (row + 1) + 1, rgb + y * row, row);
        }
        ok = compress2(packed, &packed_size, raw, (uLong)raw_size, PNG_ZLIB_LEVEL) == Z_OK;
    }
    free(raw);
    if (!ok) {
        free(packed);
        errno = ENOMEM;
        return false;
    }
    OutFile out;
    ok = out_open(&out, path);
    if (ok) {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t header[13];
        put_be32(header, (uint32_t)width);
        put_be32(header + 4, (uint32_t)height);
        header[8] = PNG_BIT_DEPTH;
        header[9] = PNG_COLOUR_RGB;
        header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
        out_write(&out, signature, 8);
        write_chunk(&out, "IHDR", header, 13);
        write_chunk(&out, "IDAT", packed, (uint32_t)packed_size);
        write_chunk(&out, "IEND", nullptr, 0);
        ok = out_close(&out);
    }
    int saved = errno;
    free(packed);
    errno = saved;
    return ok;
}

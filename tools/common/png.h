// png.h - writes 24-bit RGB pictures as PNG files.
#pragma once

#include <stdint.h>

// Writes `width` x `height` pixels, 3 bytes each (red, green, blue), rows
// top first, to `path`, as out_file.h writes every output: an earlier file
// there is replaced only by a complete one. The same pixels always give the
// same bytes. Returns false with errno set when the file cannot be written.
bool png_write(const char *path, const uint8_t *rgb, int32_t width, int32_t height);

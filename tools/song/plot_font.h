// plot_font.h - a 5x7 pixel font for the labels of the report's plot:
// digits, capital letters (small ones are drawn as capitals) and a few signs.
#pragma once

#include <stdint.h>

enum { GLYPH_WIDTH = 5, GLYPH_HEIGHT = 7 };

// The seven rows of a character, top first, the leftmost pixel in bit 4;
// null for a character the font lacks (drawn as a space).
const uint8_t *glyph_rows(char c);

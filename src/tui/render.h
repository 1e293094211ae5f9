// The diff of two frames into terminal escape sequences.
//
// render() writes only the cells of `next` that differ from `prev`, moving the cursor only where a
// run of unchanged cells is skipped and changing the style only where it changes, all inside
// synchronized-output marks (ESC [ ? 2026 h ... l) so that the terminal shows whole frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/canvas.h"

namespace vantrel::tui {

// How colours are written: 24-bit SGR, or the nearest of the 256 indexed colours.
enum class ColorMode : uint8_t { truecolor, palette256 };

// Truecolor when COLORTERM is "truecolor" or "24bit", else the 256 colours.
ColorMode color_mode_from(std::string_view colorterm);
// The index of the 256-colour palette (16..255, the cube and the grey ramp) nearest to an RGB.
uint8_t nearest_256(uint8_t r, uint8_t g, uint8_t b);

// Appends to out the bytes that turn a terminal showing prev into next. With prev null or of
// another size the screen is cleared and next written whole. Leaves the style reset. Appends
// nothing when the frames are equal.
void render(const Canvas* prev, const Canvas& next, ColorMode mode, std::string& out);
// The same for the rows [top, bottom) only (the others are known to be equal).
void render(const Canvas* prev, const Canvas& next, ColorMode mode, std::string& out, int top,
            int bottom);

}  // namespace vantrel::tui

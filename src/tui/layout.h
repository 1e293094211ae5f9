// Box sizes and edges: what a widget asks of its parent's layout, and the sharing-out of a
// container's space among its children.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

namespace vantrel::tui {

// A size along one axis: automatic (the content's own size on the main axis, the whole space on
// the cross axis), a number of cells, a fraction of the space left after the others, or a
// percentage of the parent's content size; clamped to [min, max] in cells.
struct Size {
  enum class Unit : uint8_t { automatic, cells, fraction, percent };
  Unit unit = Unit::automatic;
  float value = 0;
  int min = 0;
  int max = INT_MAX;

  static constexpr Size automatic() { return {}; }
  static constexpr Size cells(int n) { return {Unit::cells, static_cast<float>(n)}; }
  static constexpr Size fr(float weight = 1) { return {Unit::fraction, weight}; }
  static constexpr Size percent(float p) { return {Unit::percent, p}; }
  constexpr Size at_least(int n) const {
    Size s = *this;
    s.min = n;
    return s;
  }
  constexpr Size at_most(int n) const {
    Size s = *this;
    s.max = n;
    return s;
  }
  constexpr int clamp(int n) const { return n < min ? min : (n > max ? max : n); }
};

struct Edges {
  int top = 0, right = 0, bottom = 0, left = 0;
  static constexpr Edges all(int n) { return {n, n, n, n}; }
  // Vertical v, horizontal h, as padding "1 2" reads.
  static constexpr Edges vh(int v, int h) { return {v, h, v, h}; }
  constexpr int width() const { return left + right; }
  constexpr int height() const { return top + bottom; }
};

enum class BorderKind : uint8_t { none, solid, rounded, heavy, dashed };

// Which sides carry a line of which kind; its colour comes from the stylesheet ("border").
struct Border {
  BorderKind kind = BorderKind::none;
  bool top = false, right = false, bottom = false, left = false;
  static constexpr Border none() { return {}; }
  static constexpr Border all(BorderKind k) { return {k, true, true, true, true}; }
  static constexpr Border only_top(BorderKind k = BorderKind::solid) { return {k, true}; }
  static constexpr Border only_right(BorderKind k = BorderKind::solid) { return {k, false, true}; }
  static constexpr Border only_left(BorderKind k = BorderKind::solid) {
    return {k, false, false, false, true};
  }
  constexpr bool any() const {
    return kind != BorderKind::none && (top || right || bottom || left);
  }
  constexpr Edges edges() const {
    if (!any()) return {};
    return {top, right, bottom, left};
  }
};

enum class Direction : uint8_t { vertical, horizontal };
enum class Align : uint8_t { start, center, end };

// What a widget asks of the layout.
struct Box {
  Size width;
  Size height;
  Edges margin;
  Edges padding;
  Border border;
  Direction direction = Direction::vertical;  // how its children are laid out
  Align align_x = Align::start;               // where children sit across the spare space
  Align align_y = Align::start;
};

// One child's request along the main axis, for share().
struct Request {
  Size size;
  int content = 0;  // the child's natural size (for automatic)
  int margin = 0;   // its margins on this axis, outside the size
};

// The main-axis sizes of the children in space cells: cells, percentages and automatic sizes
// first, then the fractions sharing what is left by weight; each clamped to its min/max.
std::vector<int> share(const std::vector<Request>& requests, int space);

}  // namespace vantrel::tui

// Basic value types of the window-system layer: sizes, rectangles, colours, status codes.
#pragma once

#include <cstdint>

using int32 = int32_t;
using uint32 = uint32_t;
using status_t = int32_t;
// Microseconds.
using bigtime_t = int64_t;

// Success is 0; failures are negative.
constexpr status_t STATUS_OK = 0;
constexpr status_t STATUS_ERROR = -1;
constexpr status_t STATUS_BAD_VALUE = -2;
constexpr status_t STATUS_NOT_FOUND = -3;

// A four-character code ('urlg') as an integer, the way message codes are written.
constexpr uint32 four_cc(const char (&s)[5]) {
  return (uint32(uint8_t(s[0])) << 24) | (uint32(uint8_t(s[1])) << 16) |
         (uint32(uint8_t(s[2])) << 8) | uint32(uint8_t(s[3]));
}

struct rgb_color {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const rgb_color &) const = default;
};

struct BPoint {
  float x = 0, y = 0;
};

// A rectangle by its edges. Width and height are right - left and bottom - top; the layer
// gives a view exactly that many pixels.
struct BRect {
  float left = 0, top = 0, right = -1, bottom = -1;
  BRect() = default;
  BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  BPoint LeftTop() const { return {left, top}; }
  bool operator==(const BRect &) const = default;
};

// Microseconds on a clock that only goes forward, from an arbitrary start.
bigtime_t system_time();

// src/desktop/window_icons.h
//
// The program's icon, built into the executable from icons/ as PNG files of
// 32, 128 and 256 pixels square, so that the window shows it in its title
// bar, the task bar and the window switcher without any installed icon theme.
// Constant data: safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace skrivo::desktop {

struct WindowIcon {
  int size = 0;           // width and height in pixels
  std::string_view png;   // the PNG file
};

// Every embedded size, smallest first.
std::span<const WindowIcon> window_icons();

}  // namespace skrivo::desktop

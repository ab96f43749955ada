#pragma once

// The logo as the scale takes it: a one-bit picture read from a BMP file, fitted to the
// scale type's largest picture and packed in the byte layout that type reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The layout of a scale type: its letter in the logo header and its largest picture.
struct LogoLayout {
    uint8_t Letter = 0;  // 'D', 'X' or 'Y'
    int MaxWidth = 0;
    int MaxHeight = 0;
};
// None for a scale type without a logo (3, 99).
std::optional<LogoLayout> LogoLayoutFor(int displayType);

// Row by row from the top; true is a dot (printed black).
struct LogoPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Dots;
    bool Dot(int x, int y) const { return Dots[static_cast<size_t>(y) * Width + x] != 0; }
};

// Reads a BMP file (UTF-8 path); none when the file is not a BMP picture or holds less
// than its header says, with the reason in *problem when given.
std::optional<LogoPicture> LoadLogoPicture(const std::string& path, std::string* problem = nullptr);
// Cuts the picture to the scale type's largest size from its top-left corner and widens
// it with white columns to a whole number of bytes (type 2: to 132 columns). A type
// without a logo gives an empty picture.
LogoPicture FitLogoPicture(const LogoPicture& picture, int displayType);
// The packed bytes of a fitted picture in the scale type's layout.
std::vector<uint8_t> PackLogoPicture(const LogoPicture& picture, int displayType);
// Writes the picture as a one-bit BMP file (black dots on white); false on failure.
bool SaveLogoPicture(const LogoPicture& picture, const std::string& path);

#pragma once

// A small firmware package as the driver takes it: a zip archive with a manifest that
// names one image of 34 blocks and 5 bytes. The broken form names an image the archive
// lacks, so the driver refuses it before it asks the scale anything.

#include <filesystem>

namespace testutil {

// The image's size unless a package names another: 34 blocks and 5 bytes.
inline constexpr int kFirmwareImageBytes = 34 * 256 + 5;

// Writes the package, its image of imageBytes, to file (replacing it); throws
// std::runtime_error when it cannot.
void WriteFirmwarePackage(const std::filesystem::path& file, bool valid = true,
                          int imageBytes = kFirmwareImageBytes);

}  // namespace testutil

#pragma once

// A small firmware package as the driver takes it: a zip archive with a manifest that
// names one image of 34 blocks and 5 bytes. The broken form names an image the archive
// lacks, so the driver refuses it before it asks the scale anything.

#include <filesystem>

namespace testutil {

// Writes the package to file (replacing it); throws std::runtime_error when it cannot.
void WriteFirmwarePackage(const std::filesystem::path& file, bool valid = true);

}  // namespace testutil

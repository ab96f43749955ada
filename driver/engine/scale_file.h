#pragma once

// Reading a file that goes to the scale (template, font, firmware-sized data) whole into
// memory, with the reasons it can fail told apart, and writing a file read back from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The result codes of file failures: every way a file transfer can fail has one, so a
// failed transfer never reads as "no error".
inline constexpr int kFileMissingCode = 420;
inline constexpr int kFileOpenErrorCode = 403;
inline constexpr int kFileReadErrorCode = 404;
inline constexpr int kFileWriteErrorCode = 439;
inline constexpr int kWrongFileSizeCode = 447;

enum class ScaleFileLoad { Ok, Missing, CannotOpen, TooLarge, ReadError };

// path is UTF-8. A file larger than maxSize is not read (TooLarge); anything but a
// regular file counts as one that cannot be opened.
ScaleFileLoad LoadScaleFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes);

// Replaces the file whole with bytes (platform/io/whole_file.h). On failure the old
// file is left as it was, nothing beside it, and false returned.
bool WriteScaleFile(const std::string& path, const std::vector<uint8_t>& bytes);

#pragma once
// A file replaced as one whole: a reader (or a crash) finds the old content or
// the new, never a part of either.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace io {

// Writes bytes to a new file of a unique temporary name in path's folder,
// flushes it to disk, renames it over path and flushes the folder, so the new
// name survives a power loss too. mode: the file's permission bits exactly,
// whatever the umask; without it an existing file keeps its bits and a new one
// is created as any new file (0666 less the umask). Links in path's folder are
// followed; a link at path itself is replaced, not written through.
// Raises std::system_error naming path when any step fails; the temporary file
// is then gone and path unchanged.
void ReplaceFileWhole(const std::string& path, std::string_view bytes,
                      std::optional<mode_t> mode = std::nullopt);

}  // namespace io

#pragma once
// A file replaced as one whole: a reader (or a crash) finds the old content or
// the new, never a part of either.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace io {

// How the replacing file's permission bits and owner are chosen.
struct WholeFileMode {
    // The bits exactly, whatever the umask and the old file's bits. Without them
    // an existing file keeps its bits.
    std::optional<mode_t> mode = std::nullopt;
    // Without mode, the bits of a file made afresh, exactly; without them too,
    // 0666 less the umask, as any new file.
    std::optional<mode_t> newFileMode = std::nullopt;
    // An existing file keeps its owner and group as well, where the writer may
    // give them away (root); anyone else already owns what it writes.
    bool keepOwner = false;
};

// Writes a new file of a unique temporary name in path's folder; Commit flushes
// it to disk, renames it over path and flushes the folder, so the new name
// survives a power loss too. Links in path's folder are followed; a link at
// path itself is replaced, not written through. Every step raises
// std::system_error naming path when it fails; a writer destroyed before its
// Commit has succeeded removes its temporary file, and path is unchanged.
class WholeFileWriter {
  public:
    WholeFileWriter(std::string path, const WholeFileMode& mode);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    void Write(std::string_view bytes);
    // The whole content of an open file, read from its start.
    void CopyFrom(int sourceFd);
    void Commit();

  private:
    [[noreturn]] void Fail(int error, const std::string& what);
    [[noreturn]] void FailWithErrno(const char* what);
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// The whole of bytes as path's new content. mode: the file's permission bits
// exactly, whatever the umask; without it an existing file keeps its bits and a
// new one is created as any new file (0666 less the umask).
void ReplaceFileWhole(const std::string& path, std::string_view bytes,
                      std::optional<mode_t> mode = std::nullopt);
void ReplaceFileWhole(const std::string& path, std::string_view bytes, const WholeFileMode& mode);

// Removes the temporary files that writers of path killed during a write left
// in its folder. Only for a caller that knows no other writer of path is at
// work, as one holding the file's own lock does.
void RemoveLeftTemporaries(const std::string& path);

}  // namespace io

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
    // newFileModeBeforeUmask less the umask, as any new file.
    std::optional<mode_t> newFileMode = std::nullopt;
    // A new file's bits before the umask takes its own: 0666 as open() makes any
    // file, fewer for a writer whose files never had more (SQLite's 0644).
    mode_t newFileModeBeforeUmask = 0666;
    // Without mode, an existing file keeps its bits; false: it gets a new file's,
    // as for a writer that always made its file afresh.
    bool keepBits = true;
    // An existing file keeps its owner and group as well, where the writer may
    // give them away (root); anyone else already owns what it writes.
    bool keepOwner = false;
    // The folder of the temporary file, when not path's own: one on the same file
    // system, so that nothing of the write shows in path's folder (whose opens
    // and closes another program follows) before the rename.
    std::string temporaryFolder = {};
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
    // The temporary file's path, for a library that writes only to a file name
    // (SQLite, libxlsxwriter): it writes into the file made there, never removes
    // or replaces it, and has closed it before Commit, which flushes that file.
    const std::string& TemporaryPath() const { return temp_; }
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

// The name of the file that a writer's temporary file called name (a name in a
// folder, no path) was made for; empty when name is no such temporary file.
std::string TargetOfTemporary(std::string_view name);

// Removes the temporary files that writers of path killed during a write left
// in its folder. Only for a caller that knows no other writer of path is at
// work, as one holding the file's own lock does.
void RemoveLeftTemporaries(const std::string& path);

}  // namespace io

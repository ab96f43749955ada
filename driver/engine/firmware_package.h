#pragma once
// Reading a firmware package: the zip archive that carries a manifest and images, and
// the manifest, an XML list of steps. Everything here is outside input: entry names
// are checked before anything is written, sizes are capped, and the XML is read
// without network access, DTD loading or entity expansion.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A package that cannot be read as one (a refused entry name, an oversized entry or
// manifest, a damaged archive, a file that cannot be written or read).
class FirmwarePackageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest image a scale takes. An image entry is extracted to one byte more at most,
// so an oversized image is refused by the transfer's own size rule, never sent cut.
inline constexpr uint64_t kMaxFirmwareImageSize = 0x60000;
inline constexpr uint64_t kMaxExtractedImageSize = kMaxFirmwareImageSize + 1;
inline constexpr uint64_t kMaxManifestSize = 1024 * 1024;

struct FirmwareStep {
    enum class Kind { UpdateFile, ChangeScaleParam };
    Kind kind = Kind::UpdateFile;
    std::string fileName;  // UpdateFile: the element's text, UTF-8, as it stands
    bool setParam = false;
    int device = 0;
    int display = 0;
    int keyboard = 0;
    int displayMode = 0;
};

// A fresh folder of this user's own (mode 0700) under the private temporary folder,
// removed with everything in it when the object goes.
class PrivateFolder {
  public:
    // Throws FirmwarePackageError when none can be made.
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }  // ends in "/"

  private:
    std::string path_;
};

// True for a stored entry name that stays below the folder it is extracted to: not
// absolute, no drive letter, no ".." component ("\" counts as "/").
bool IsSafeEntryName(std::string_view name);

// Walks the archive in its own order: every entry whose stored name ends in ".hex" is
// written below folder (its name with "\" as "/", read as Windows-1251), every ".xmd"
// entry is kept as the manifest (the last one wins). The manifest's bytes, or nullopt
// when the archive holds none. Throws FirmwarePackageError for a refused name (before
// anything is written), an oversized manifest, or an archive that cannot be read.
std::optional<std::string> ExtractFirmwareArchive(const std::string& archivePath, const std::string& folder);

// A bare manifest's bytes; throws FirmwarePackageError when it cannot be read or is
// larger than kMaxManifestSize.
std::string ReadManifestFile(const std::string& path);

// The steps of a manifest, in document order, with the encoding the document declares.
// nullopt when the document is not well-formed, has no root element
// "ZemtaFirmwareUpdatePacket", or that element has no child nodes.
std::optional<std::vector<FirmwareStep>> ParseFirmwareManifest(const std::string& bytes);

// An attribute's number: decimal with an optional sign, or hexadecimal with "$" or
// "0x"; 0 for an empty text or one that is no 32-bit number as a whole.
int ManifestNumber(std::string_view text);

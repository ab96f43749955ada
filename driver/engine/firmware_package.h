#pragma once
// Reading a firmware package: the zip archive that carries a manifest and images, and
// the manifest, an XML list of steps. Everything here is outside input: entry names
// are checked before anything is written, sizes are capped, and the XML is read
// without network access, DTD loading or entity expansion.

#include <cstdint>
#include <memory>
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

// A firmware archive, open for as long as the object lives. Entries are taken in the
// archive's own order: every entry whose stored name ends in ".hex" is an image, every
// ".xmd" entry the manifest (the last one wins). A stored name is UTF-8 when the entry
// says so (general-purpose flag bit 11), else Windows-1251; "\\" counts as "/".
class FirmwareArchive {
  public:
    // Throws FirmwarePackageError for an archive that cannot be read, an image entry
    // whose name leads outside a folder, or an oversized manifest.
    explicit FirmwareArchive(const std::string& archivePath);
    ~FirmwareArchive();
    FirmwareArchive(const FirmwareArchive&) = delete;
    FirmwareArchive& operator=(const FirmwareArchive&) = delete;

    // The manifest's bytes, or nothing when the archive holds none.
    const std::optional<std::string>& Manifest() const { return manifest_; }
    // Writes the image entries that the names (UTF-8, as a manifest gives them) stand
    // for into folder, each once and under a file name of its own, and returns for each
    // name its file. Nothing else of the archive is unpacked, and the images together
    // may take at most kMaxExtractedTotal bytes. Throws FirmwarePackageError when a name
    // is no image entry of the archive or the cap is passed.
    std::vector<std::string> ExtractImages(const std::vector<std::string>& names, const std::string& folder);

  private:
    struct Image {
        uint64_t index;
        std::string name;  // UTF-8, "/" separated
    };
    struct ArchiveHandle;
    std::unique_ptr<ArchiveHandle> archive_;
    std::vector<Image> images_;
    std::optional<std::string> manifest_;
};

// The images of one package together: four of the largest image a scale takes.
inline constexpr uint64_t kMaxExtractedTotal = 4 * kMaxFirmwareImageSize;

// Opens the file that name (UTF-8, "\\" counts as "/") gives below folder, for reading.
// The name must stay inside the folder: no absolute name, no drive letter, no ".."
// component, and no link on the way that leads out of it (a link inside is followed).
// Throws FirmwarePackageError otherwise, or when the file cannot be opened; the caller
// owns the descriptor.
int OpenInsideFolder(const std::string& folder, const std::string& name);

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

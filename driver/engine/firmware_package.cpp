#include "driver/engine/firmware_package.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "common/system_utils.h"
#include "platform/text/text.h"

namespace {

constexpr std::string_view kRootName = "ZemtaFirmwareUpdatePacket";

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string Slashed(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

[[noreturn]] void Fail(const std::string& what) {
    throw FirmwarePackageError(what);
}

std::string ArchiveErrorText(zip_t* archive) {
    return zip_strerror(archive);
}

// Reads at most limit bytes of entry index, in pieces, into sink; the entry's CRC is
// checked by the reader whenever the entry is read to its end.
template <class Sink>
void ReadEntry(zip_t* archive, zip_uint64_t index, uint64_t limit, Sink sink) {
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) Fail("cannot open an archive entry: " + ArchiveErrorText(archive));
    char buffer[64 * 1024];
    uint64_t done = 0;
    while (done < limit) {
        const zip_uint64_t want = std::min<uint64_t>(sizeof buffer, limit - done);
        const zip_int64_t got = zip_fread(entry.get(), buffer, want);
        if (got < 0) Fail(std::string("cannot read an archive entry: ") + zip_file_strerror(entry.get()));
        if (got == 0) break;
        sink(buffer, static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("cannot write an image: ") + std::strerror(errno));
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Writes an entry to target, at most one byte past the largest image (so that an
// oversized image is refused by the transfer's own size rule, never sent cut) and at
// most budget bytes; returns the bytes written.
uint64_t ExtractImage(zip_t* archive, zip_uint64_t index, const std::string& target, uint64_t budget) {
    Fd file;
    file.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0) Fail("cannot write an image: " + std::string(std::strerror(errno)));
    uint64_t written = 0;
    ReadEntry(archive, index, std::min(kMaxExtractedImageSize, budget + 1),
              [&](const char* data, size_t length) {
                  WriteAll(file.fd, data, length);
                  written += length;
              });
    if (written > budget) Fail("the images the manifest names are larger together than a package may hold");
    if (close(file.fd) != 0) {
        file.fd = -1;
        Fail("cannot write an image: " + std::string(std::strerror(errno)));
    }
    file.fd = -1;
    return written;
}

// The text of a node's own text and CDATA children; entity references are not expanded.
std::string OwnText(const xmlNode* node) {
    std::string out;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content != nullptr)
            out += reinterpret_cast<const char*>(child->content);
    }
    return out;
}

std::string Attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name != nullptr && std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0)
            return OwnText(reinterpret_cast<const xmlNode*>(attr));
    }
    return {};
}

bool Named(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           reinterpret_cast<const char*>(node->name) == name;
}

// Blank text between elements is layout, not content: the root of a manifest that holds
// nothing else has no child nodes.
bool IsBlankText(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE) return false;
    for (const xmlChar* c = node->content; c != nullptr && *c != 0; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return false;
    return true;
}

// The stored name of an entry as text. libzip hands the raw bytes, and with its strict
// reading gives them unchanged only when the entry says they are UTF-8 (for any other
// name it converts them from code page 437, which changes every byte above 127): a name
// the two readings agree on is UTF-8, or plain ASCII, which reads the same either way.
// Names without the flag are Windows-1251, as the scales' own tools write them.
std::string EntryName(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) Fail("cannot read an entry name: " + ArchiveErrorText(archive));
    const std::string rawName(raw);
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (strict != nullptr && rawName == strict) return rawName;
    return text::Cp1251ToUtf8(rawName);
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

PrivateFolder::PrivateFolder(const std::string& prefix) {
    const std::string temp = GetTempPathStr();
    if (temp.empty()) Fail("no private temporary folder");
    std::string pattern = temp + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a private folder: " + std::string(std::strerror(errno)));
    path_ = pattern + "/";
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool IsSafeEntryName(std::string_view name) {
    const std::string path = Slashed(name);
    if (path.empty() || path[0] == '/') return false;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

struct FirmwareArchive::ArchiveHandle {
    Archive archive;
};

FirmwareArchive::FirmwareArchive(const std::string& archivePath)
    : archive_(std::make_unique<ArchiveHandle>()) {
    int error = 0;
    archive_->archive.reset(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    zip_t* archive = archive_->archive.get();
    if (archive == nullptr) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string what = "cannot open the archive: " + std::string(zip_error_strerror(&detail));
        zip_error_fini(&detail);
        Fail(what);
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) Fail("cannot read the archive");

    std::optional<zip_uint64_t> manifestIndex;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const std::string name = EntryName(archive, i);
        if (EndsWith(name, ".xmd")) {
            manifestIndex = i;
        } else if (EndsWith(name, ".hex")) {
            if (!IsSafeEntryName(name)) Fail("an image entry names a place outside the package");
            images_.push_back({i, Slashed(name)});
        }
    }
    if (!manifestIndex) return;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, *manifestIndex, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        Fail("cannot read the manifest entry");
    if (stat.size > kMaxManifestSize) Fail("the manifest is too large");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(stat.size));
    ReadEntry(archive, *manifestIndex, kMaxManifestSize + 1,
              [&](const char* data, size_t length) { bytes.append(data, length); });
    if (bytes.size() > kMaxManifestSize) Fail("the manifest is too large");
    manifest_ = std::move(bytes);
}

FirmwareArchive::~FirmwareArchive() = default;

std::vector<std::string> FirmwareArchive::ExtractImages(const std::vector<std::string>& names,
                                                        const std::string& folder) {
    std::vector<std::string> files;
    std::map<uint64_t, std::string> written;  // entry index, its file
    uint64_t total = 0;
    for (const std::string& wanted : names) {
        const std::string name = Slashed(wanted);
        // A later entry of the same name is the one that counts, as when each is written
        // over the one before.
        const auto found = std::find_if(images_.rbegin(), images_.rend(),
                                        [&](const Image& image) { return image.name == name; });
        if (name.empty() || found == images_.rend()) Fail("the package holds no image \"" + wanted + "\"");
        auto done = written.find(found->index);
        if (done == written.end()) {
            const std::string target = folder + "image-" + std::to_string(written.size() + 1) + ".hex";
            total += ExtractImage(archive_->archive.get(), found->index, target, kMaxExtractedTotal - total);
            done = written.emplace(found->index, target).first;
        }
        files.push_back(done->second);
    }
    return files;
}

int OpenInsideFolder(const std::string& folder, const std::string& name) {
    if (!IsSafeEntryName(name)) Fail("the image \"" + name + "\" lies outside the package folder");
    const std::string relative = Slashed(name);
    Fd dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) Fail("cannot open the package folder: " + std::string(std::strerror(errno)));
    // The kernel resolves the name, links included, and refuses every step out of the
    // folder; O_NONBLOCK keeps a pipe under an image's name from holding the update.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir.fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP) Fail("the image \"" + name + "\" lies outside the package folder");
    if (errno != EXDEV && errno != ENOSYS && errno != EPERM)
        Fail("cannot open the image \"" + name + "\": " + std::strerror(errno));

    // A link by absolute name (which the kernel's check refuses even when it leads back
    // in), or a kernel without that call: every link resolved, the result must lie in the
    // folder.
    auto real = [](const std::string& path) {
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) Fail("cannot open the image: " + std::string(std::strerror(errno)));
        return std::string(resolved.get());
    };
    const std::string base = real(folder);
    const std::string image = real(folder + "/" + relative);
    if (image.compare(0, base.size(), base) != 0 || image.size() <= base.size() ||
        (base != "/" && image[base.size()] != '/'))
        Fail("the image \"" + name + "\" lies outside the package folder");
    const int plain = open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (plain < 0) Fail("cannot open the image \"" + name + "\": " + std::strerror(errno));
    return plain;
}

std::string ReadManifestFile(const std::string& path) {
    Fd file;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) Fail("cannot open the manifest: " + std::string(std::strerror(errno)));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot read the manifest: " + std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > kMaxManifestSize) Fail("the manifest is too large");
    }
    return bytes;
}

std::optional<std::vector<FirmwareStep>> ParseFirmwareManifest(const std::string& bytes) {
    if (bytes.size() > kMaxManifestSize) return std::nullopt;
    xmlInitParser();
    // No network, no external DTD, entities left as references; errors are not printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !Named(root, kRootName)) return std::nullopt;

    bool hasChildren = false;
    std::vector<FirmwareStep> steps;
    for (const xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (IsBlankText(node)) continue;
        hasChildren = true;
        const bool update = Named(node, "UpdateFile");
        if (!update && !Named(node, "ChangeScaleParam")) continue;
        FirmwareStep step;
        step.kind = update ? FirmwareStep::Kind::UpdateFile : FirmwareStep::Kind::ChangeScaleParam;
        if (update) {
            step.fileName = OwnText(node);
            step.setParam = ManifestNumber(Attribute(node, "SetParam")) != 0;
        }
        step.device = ManifestNumber(Attribute(node, "Device"));
        step.display = ManifestNumber(Attribute(node, "Display"));
        step.keyboard = ManifestNumber(Attribute(node, "Keyboard"));
        step.displayMode = ManifestNumber(Attribute(node, "DisplayMode"));
        steps.push_back(std::move(step));
    }
    if (!hasChildren) return std::nullopt;
    return steps;
}

int ManifestNumber(std::string_view text) {
    return text::StrToIntDef(text, 0);
}

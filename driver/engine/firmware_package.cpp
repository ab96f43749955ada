#include "driver/engine/firmware_package.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Creates the folders of a relative name below folder, each private like the folder.
void MakeParents(const std::string& folder, const std::string& relative) {
    size_t slash = relative.find('/');
    while (slash != std::string::npos) {
        const std::string part = folder + relative.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            Fail("cannot make a folder for an image: " + std::string(std::strerror(errno)));
        slash = relative.find('/', slash + 1);
    }
}

void ExtractImage(zip_t* archive, zip_uint64_t index, const std::string& target) {
    Fd file;
    file.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0) Fail("cannot write an image: " + std::string(std::strerror(errno)));
    ReadEntry(archive, index, kMaxExtractedImageSize,
              [&](const char* data, size_t length) { WriteAll(file.fd, data, length); });
    if (close(file.fd) != 0) {
        file.fd = -1;
        Fail("cannot write an image: " + std::string(std::strerror(errno)));
    }
    file.fd = -1;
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

std::optional<std::string> ExtractFirmwareArchive(const std::string& archivePath, const std::string& folder) {
    int error = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string what = "cannot open the archive: " + std::string(zip_error_strerror(&detail));
        zip_error_fini(&detail);
        Fail(what);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) Fail("cannot read the archive");

    // Every name is judged before anything is written.
    struct Image {
        zip_uint64_t index;
        std::string name;  // relative, "/" separated, UTF-8
    };
    std::vector<Image> images;
    std::optional<zip_uint64_t> manifestIndex;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (raw == nullptr) Fail("cannot read an entry name: " + ArchiveErrorText(archive.get()));
        const std::string_view name(raw);
        if (EndsWith(name, ".xmd")) {
            manifestIndex = i;
        } else if (EndsWith(name, ".hex")) {
            if (!IsSafeEntryName(name)) Fail("an image entry names a place outside the package");
            images.push_back({i, text::Cp1251ToUtf8(Slashed(name))});
        }
    }

    std::optional<std::string> manifest;
    if (manifestIndex) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), *manifestIndex, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            Fail("cannot read the manifest entry");
        if (stat.size > kMaxManifestSize) Fail("the manifest is too large");
        std::string bytes;
        bytes.reserve(static_cast<size_t>(stat.size));
        ReadEntry(archive.get(), *manifestIndex, kMaxManifestSize + 1,
                  [&](const char* data, size_t length) { bytes.append(data, length); });
        if (bytes.size() > kMaxManifestSize) Fail("the manifest is too large");
        manifest = std::move(bytes);
    }
    for (const Image& image : images) {
        MakeParents(folder, image.name);
        ExtractImage(archive.get(), image.index, folder + image.name);
    }
    return manifest;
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

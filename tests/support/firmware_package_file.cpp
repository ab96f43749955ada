/*
 * Builds a zip firmware package with libzip for driver tests. The package holds an image of filler
 * bytes as fw.hex and a manifest m.xmd whose UpdateFile names either that image or a name the
 * archive does not contain.
 */
#include "tests/support/firmware_package_file.h"

#include <zip.h>

#include <stdexcept>
#include <string>

namespace testutil {

void WriteFirmwarePackage(const std::filesystem::path& file, bool valid, int imageBytes) {
    const std::string image(static_cast<size_t>(imageBytes), '\x11');
    const std::string manifest = "<?xml version=\"1.0\"?><ZemtaFirmwareUpdatePacket><UpdateFile>" +
                                 std::string(valid ? "fw.hex" : "absent.hex") +
                                 "</UpdateFile></ZemtaFirmwareUpdatePacket>";
    int error = 0;
    // ZIP_TRUNCATE replaces an existing file. With libzip, the buffer sources are read only when
    // zip_close writes the archive, so image and manifest must still be alive at that call.
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot write the firmware package " + file.string());
    zip_file_add(archive, "fw.hex", zip_source_buffer(archive, image.data(), image.size(), 0), 0);
    zip_file_add(archive, "m.xmd", zip_source_buffer(archive, manifest.data(), manifest.size(), 0), 0);
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write the firmware package " + file.string());
}

}  // namespace testutil

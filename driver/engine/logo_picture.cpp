#include "driver/engine/logo_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "common/bmp_file.h"
#include "platform/io/whole_file.h"

namespace {

constexpr int kSecondTypeWidth = 132;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The colour rule of pictures with more than one bit per pixel: a pixel is a dot when its
// grey level (Qt's weighting, 0 black .. 255 white) is below the middle, 128. Alpha is not
// looked at: BMP pictures carry none the scale could show.
constexpr int kDotGreyLimit = 128;

bool IsDarkEnough(QRgb colour) {
    return qGray(colour) < kDotGreyLimit;
}

}  // namespace

std::optional<LogoLayout> LogoLayoutFor(int displayType) {
    switch (displayType) {
        case 0:
            return LogoLayout{'D', 256, 32};
        case 1:
            return LogoLayout{'X', 128, 62};
        case 2:
            return LogoLayout{'Y', 132, 64};
        default:
            return std::nullopt;
    }
}

std::optional<LogoPicture> LoadLogoPicture(const std::string& path, std::string* problem) {
    QImage image;
    if (!LoadBmpFile(path, image, problem)) return std::nullopt;

    LogoPicture picture;
    picture.Width = image.width();
    picture.Height = image.height();
    picture.Dots.assign(static_cast<size_t>(picture.Width) * picture.Height, 0);
    const bool oneBit = image.depth() == 1;
    const QList<QRgb> palette = oneBit ? image.colorTable() : QList<QRgb>();
    for (int y = 0; y < picture.Height; ++y) {
        for (int x = 0; x < picture.Width; ++x) {
            bool dot = false;
            if (oneBit) {
                // A one-bit picture is taken as it is: its dots are the pixels whose
                // palette colour is black, whichever index that colour has.
                const int index = image.pixelIndex(x, y);
                dot = index < palette.size() && (palette[index] & 0xFFFFFF) == 0;
            } else {
                dot = IsDarkEnough(image.pixel(x, y));
            }
            picture.Dots[static_cast<size_t>(y) * picture.Width + x] = dot ? 1 : 0;
        }
    }
    return picture;
}

LogoPicture FitLogoPicture(const LogoPicture& picture, int displayType) {
    LogoPicture fitted;
    const std::optional<LogoLayout> layout = LogoLayoutFor(displayType);
    if (!layout) return fitted;
    const int width = std::min(picture.Width, layout->MaxWidth);
    fitted.Height = std::min(picture.Height, layout->MaxHeight);
    fitted.Width = width;
    if (width % 8 != 0) fitted.Width = displayType == 2 ? kSecondTypeWidth : width / 8 * 8 + 8;
    fitted.Dots.assign(static_cast<size_t>(fitted.Width) * fitted.Height, 0);
    for (int y = 0; y < fitted.Height; ++y)
        for (int x = 0; x < width; ++x)
            fitted.Dots[static_cast<size_t>(y) * fitted.Width + x] = picture.Dot(x, y);
    return fitted;
}

std::vector<uint8_t> PackLogoPicture(const LogoPicture& picture, int displayType) {
    std::vector<uint8_t> bytes;
    const std::optional<LogoLayout> layout = LogoLayoutFor(displayType);
    if (!layout) return bytes;
    if (layout->Letter == 'X') {
        // Rows from the top, eight columns a byte, the leftmost in bit 7.
        for (int y = 0; y < picture.Height; ++y) {
            for (int c = 0; c < picture.Width / 8; ++c) {
                uint8_t byte = 0;
                for (int k = 0; k < 8; ++k)
                    if (picture.Dot(8 * c + k, y)) byte |= static_cast<uint8_t>(0x80 >> k);
                bytes.push_back(byte);
            }
        }
        return bytes;
    }
    // Bands of eight rows from the top, one byte a column, the band's top row in bit 0;
    // rows below the last whole band are not sent.
    for (int band = 0; band < picture.Height / 8; ++band) {
        for (int x = 0; x < picture.Width; ++x) {
            uint8_t byte = 0;
            for (int k = 0; k < 8; ++k)
                if (picture.Dot(x, 8 * band + k)) byte |= static_cast<uint8_t>(1 << k);
            bytes.push_back(byte);
        }
    }
    return bytes;
}

bool SaveLogoPicture(const LogoPicture& picture, const std::string& path) {
    // Qt writes no empty picture; a type without a logo leaves an empty copy.
    QByteArray bytes;
    if (picture.Width != 0 && picture.Height != 0) {
        QImage image(picture.Width, picture.Height, QImage::Format_Mono);
        image.setColorTable({kWhite, kBlack});
        for (int y = 0; y < picture.Height; ++y)
            for (int x = 0; x < picture.Width; ++x) image.setPixel(x, y, picture.Dot(x, y) ? 1 : 0);
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP")) return false;
    }
    try {
        io::ReplaceFileWhole(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Firmware: one image sent to the scale with command 15, the package runner that sends
// a manifest's images and device parameters, and the wait for the restarted scale.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/device_codes.h"
#include "driver/engine/firmware_package.h"
#include "driver/engine/progress_form.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kBlockSize = 256;
// The first 32 blocks are the scale's loader: counted into the sum, never sent.
constexpr int kLoaderBlocks = 32;
constexpr off_t kMinImageSize = 33 * kBlockSize + 1;  // more than 33 whole blocks
constexpr off_t kMaxImageSize = static_cast<off_t>(kMaxFirmwareImageSize);
constexpr off_t kTrailerSize = 6;
// In the relocated layout blocks from 248 on go out under numbers 50 higher, and block
// 247 carries the running sum.
constexpr int kRelocatedFrom = 248;
constexpr int kRelocatedShift = 50;
constexpr int kRelocatedSumBlock = 247;

constexpr int kFirmwareCaption = 4000;
constexpr int kUpdateStepCaption = 4013;
constexpr int kWaitCaption = 4014;
constexpr int kChangeParamsCaption = 4015;

// A restarted scale counts as back once it answers seven link tests in a row.
constexpr int kWaitAttempts = 40;
constexpr int kWaitStreak = 6;
constexpr int kWaitPauseMs = 300;

struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
};

// Reads up to length bytes; false on a read error.
bool ReadUpTo(int fd, uint8_t* target, size_t length, size_t& got) {
    got = 0;
    while (got < length) {
        const ssize_t n = read(fd, target + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A file in the sense of the package: something that exists and is not a folder.
bool FileExists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder part of a package name with its separator; "./" when it has none.
std::string PackageFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::u16string StepCaption(int captionId, int step) {
    const std::string number = std::to_string(step);
    return ProgressCaption(captionId) + std::u16string(number.begin(), number.end());
}

}  // namespace

bool TUDPModule::SendFirmwareImage(const std::string& fileName, TProgressForm* form) {
    return SendFirmwareImageFrom(&fileName, -1, form);
}

bool TUDPModule::SendFirmwareImage(int imageFd, TProgressForm* form) {
    return SendFirmwareImageFrom(nullptr, imageFd, form);
}

bool TUDPModule::SendFirmwareImageFrom(const std::string* fileName, int imageFd, TProgressForm* form) {
    return RunOperation(ScaleOperation::FirmwareImage, OpeningSteps::NoSession, [&] {
        MScaleData& data = *ScaleData;
        if (data.Driver_EnableDebug) WriteLog(text::Utf8ToCp1251("UDPModule: Обновление прошивки весов."), 0);
        data.TerminateOperation = false;

        FileHandle file;
        if (fileName != nullptr) {
            if (!FileExists(*fileName)) {
                data.ResultCode = 420;
                return false;
            }
            file.fd = open(fileName->c_str(), O_RDONLY | O_CLOEXEC);
            imageFd = file.fd;
        }
        struct stat info {};
        if (imageFd < 0 || fstat(imageFd, &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size < kMinImageSize || info.st_size > kMaxImageSize ||
            lseek(imageFd, 0, SEEK_SET) != 0) {
            data.ResultCode = 403;
            return false;
        }
        const off_t size = info.st_size;
        uint8_t trailer[kTrailerSize];
        if (pread(imageFd, trailer, kTrailerSize, size - kTrailerSize) != kTrailerSize) {
            data.ResultCode = 404;
            return false;
        }
        const bool relocated = trailer[0] == 'N' && trailer[1] == 'Z';

        // The firmware session wants its own access code; the ordinary one comes back on
        // every way out.
        struct SessionCodeSwap {
            int& code;
            int saved;
            ~SessionCodeSwap() { code = saved; }
        } swap{data.SessionCode, data.SessionCode};
        data.SessionCode = data.FirmwareSessionCode;

        std::unique_ptr<TProgressForm> ownForm;
        if (form == nullptr) {
            ownForm = CreateProgressForm();
            ownForm->SetDescription(ProgressCaption(kFirmwareCaption));
            form = ownForm.get();
        }
        form->SetPosition(0);
        if (ShowFirmwareProgress) {
            form->Show();
            form->ProcessMessages();
        }

        if (!OpenSession()) return false;
        ClearSendBuffer();
        SendBuffer[kPayloadAt] = trailer[2];
        SendBuffer[kPayloadAt + 1] = trailer[3];
        SendBuffer[kPayloadAt + 2] = 'W';
        if (!SendData(kFirmwareCommand, kFirmwareBegin, CallNormal)) return false;

        const int blocks = static_cast<int>((size + kBlockSize - 1) / kBlockSize);
        form->SetMax(blocks);
        form->ProcessMessages();
        const int sumBlock = relocated ? kRelocatedSumBlock : blocks - 1;
        auto cancelled = [&] {
            data.TerminateOperation = false;
            data.ResultCode = 408;
            return false;
        };
        uint16_t sum = 0;
        for (int block = 0; block < blocks; ++block) {
            ClearSendBuffer();
            size_t got = 0;
            // A file cut while it is sent would put zeros into the scale's firmware.
            const size_t expected =
                static_cast<size_t>(std::min<off_t>(kBlockSize, size - off_t{block} * kBlockSize));
            if (!ReadUpTo(imageFd, SendBuffer.data() + kPayloadAt, kBlockSize, got) || got != expected) {
                data.ResultCode = 404;
                return false;
            }
            for (size_t i = 0; i < got; ++i) sum = static_cast<uint16_t>(sum + SendBuffer[kPayloadAt + i]);
            if (block == sumBlock) {
                SendBuffer[PacketLength - 2] = static_cast<uint8_t>(sum & 0xFF);
                SendBuffer[PacketLength - 1] = static_cast<uint8_t>(sum >> 8);
            }
            if (block >= kLoaderBlocks) {
                const int parameter = relocated && block >= kRelocatedFrom ? block + kRelocatedShift : block;
                if (!SendData(kFirmwareCommand, static_cast<uint16_t>(parameter), CallNormal)) {
                    data.ResultCode = 414;
                    return false;
                }
            }
            // The client's cancel request counts before the bar moves, the window's
            // button after; both whatever EnableShowProgress says.
            if (data.TerminateOperation) return cancelled();
            form->SetPosition(form->Position() + 1);
            if (form->TerminateClicked) return cancelled();
            form->ProcessMessages();
        }

        ClearSendBuffer();
        SendBuffer[kPayloadAt] = static_cast<uint8_t>(sum & 0xFF);
        SendBuffer[kPayloadAt + 1] = static_cast<uint8_t>(sum >> 8);
        if (!SendData(kFirmwareCommand, kFirmwareEnd, CallNormal)) {
            data.ResultCode = 415;
            return false;
        }
        // The scale restarts on its own: no session close.
        return true;
    });
}

bool TUDPModule::WaitForScale() {
    int allowance = kWaitStreak;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (CheckLink() && ScaleData->ResultCode == 400) {
            if (allowance == 0) return true;
            --allowance;
        } else {
            allowance = kWaitStreak;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ScaledTimeout(kWaitPauseMs)));
    }
    return false;
}

bool TUDPModule::UpdateFirmware(const std::string& fileName) {
    MScaleData& data = *ScaleData;
    const std::string path = text::Cp1251ToUtf8(fileName);
    const std::string packageFolder = PackageFolder(path);

    // Every image a step names is found and opened before the first packet: an image of
    // an archive only among its entries (unpacked into a folder of our own, never beside
    // the package, so a user's files there are neither overwritten nor deleted), the
    // image of a bare manifest only inside the manifest's folder. A package that cannot
    // run to its end, or that names anything else on this computer, sends nothing.
    std::optional<PrivateFolder> extracted;
    std::optional<std::vector<FirmwareStep>> steps;
    std::vector<FileHandle> images;
    auto refuse = [&](const std::string& why) {
        WriteLog(text::Utf8ToCp1251("UDPModule: The firmware package " + path + " is refused: " + why + "."),
                 5);
        data.ResultCode = 414;
        return false;
    };
    try {
        std::optional<FirmwareArchive> archive;
        std::string manifest;
        if (EndsWith(path, ".zip")) {
            archive.emplace(path);
            if (!archive->Manifest()) return refuse("it holds no manifest");
            manifest = *archive->Manifest();
        } else {
            if (!FileExists(path)) return refuse("there is no such file");
            manifest = ReadManifestFile(path);
        }
        steps = ParseFirmwareManifest(manifest);
        if (!steps) return refuse("its manifest is no firmware manifest");
        std::vector<std::string> names;
        for (const FirmwareStep& step : *steps)
            if (step.kind == FirmwareStep::Kind::UpdateFile) names.push_back(step.fileName);
        std::vector<std::string> files;
        if (archive) {
            extracted.emplace("zemta-firmware");
            files = archive->ExtractImages(names, extracted->Path());
        }
        images.resize(names.size());
        for (size_t k = 0; k < names.size(); ++k) {
            images[k].fd =
                archive ? OpenInsideFolder(extracted->Path(), files[k].substr(extracted->Path().size()))
                        : OpenInsideFolder(packageFolder, names[k]);
        }
    } catch (const std::exception& e) {
        // A package that cannot be read is a bad package, whatever the reason.
        return refuse(e.what());
    }

    std::unique_ptr<TProgressForm> form = CreateProgressForm();
    form->SetDescription(u"");
    form->SetPosition(0);
    form->Show();
    form->ProcessMessages();
    auto describe = [&](const std::u16string& text) {
        form->SetDescription(text);
        form->ProcessMessages();
    };
    // A wait that ends without the scale must not read as success.
    auto waitForScale = [&] {
        describe(ProgressCaption(kWaitCaption));
        if (WaitForScale()) return true;
        if (data.ResultCode == 400) data.ResultCode = 414;
        return false;
    };
    auto setParams = [&](const FirmwareStep& step) {
        data.Debug_DeviceType = step.device;
        data.Debug_DisplayType = step.display;
        data.Debug_KeyboardType = step.keyboard;
        data.Debug_DisplayMode = step.displayMode;
        return DebugSetParam();
    };

    int stepNumber = 1;
    size_t image = 0;
    for (const FirmwareStep& step : *steps) {
        if (step.kind == FirmwareStep::Kind::UpdateFile) {
            describe(StepCaption(kUpdateStepCaption, stepNumber++));
            if (!SendFirmwareImage(images[image++].fd, form.get())) return false;
            if (step.setParam && !(waitForScale() && setParams(step))) return false;
            if (!waitForScale()) return false;
        } else {
            describe(StepCaption(kChangeParamsCaption, stepNumber++));
            if (!setParams(step) || !waitForScale()) return false;
        }
    }
    return true;
}

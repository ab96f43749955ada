// The logo: a BMP picture fitted to the scale type, packed and written with command 20.

#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/system_utils.h"
#include "driver/engine/logo_picture.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_file.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kSendLogoCaption = 4009;
constexpr size_t kBlockSize = 256;

// The debug copies of a logo: the fitted picture, the packed stream before and after
// packing. In the private temporary folder, each replacing the last.
bool WriteDebugCopies(const LogoPicture& fitted, const std::vector<uint8_t>& packed) {
    const std::string folder = GetTempPathStr();
    if (folder.empty()) return false;
    return SaveLogoPicture(fitted, folder + "logo_int0.bmp") &&
           WriteScaleFile(folder + "logo_int_stream1.bmp", {}) &&
           WriteScaleFile(folder + "logo_int_stream2.bmp", packed);
}

}  // namespace

bool TUDPModule::SetLogoFile(const std::string& fileName) {
    return RunOperation(ScaleOperation::SetLogo, OpeningSteps::NoSession, [&] {
        MScaleData& data = *ScaleData;
        struct stat info {};
        if (::stat(fileName.c_str(), &info) != 0) {
            data.ResultCode = kFileMissingCode;
            return false;
        }
        // The picture is read before the session opens: a file that is no picture sends
        // nothing at all.
        std::string problem;
        const std::optional<LogoPicture> picture = LoadLogoPicture(fileName, &problem);
        if (!picture) {
            WriteLog("UDPModule: The logo " + text::Utf8ToCp1251(fileName) + " is not sent: " + problem + ".",
                     5);
            data.ResultCode = kFileReadErrorCode;
            return false;
        }
        if (!OpenFullSession()) return false;

        std::unique_ptr<TProgressForm> form = OpenProgress(kSendLogoCaption);
        const int displayType = data.DisplayType;
        const LogoPicture fitted = FitLogoPicture(*picture, displayType);
        const std::vector<uint8_t> packed = PackLogoPicture(fitted, displayType);
        if (data.Driver_EnableDebug && !WriteDebugCopies(fitted, packed)) {
            data.ResultCode = kFileWriteErrorCode;
            return false;
        }

        const std::optional<LogoLayout> layout = LogoLayoutFor(displayType);
        ClearSendBuffer();
        SendPayload()[0] = 'P';
        SendPayload()[1] = 'P';
        SendPayload()[2] = layout ? layout->Letter : 0;
        if (!SendData(kLogo, 0)) return false;

        const int blocks = static_cast<int>((packed.size() + kBlockSize - 1) / kBlockSize);
        SetProgressMax(form.get(), blocks);
        for (int block = 0; block < blocks; ++block) {
            ClearSendBuffer();
            const size_t from = kBlockSize * static_cast<size_t>(block);
            std::copy_n(packed.begin() + static_cast<long>(from), std::min(kBlockSize, packed.size() - from),
                        SendPayload().begin());
            if (!SendData(kLogo, static_cast<uint16_t>(block + 1))) return false;
            if (!ProgressStep(form.get())) return false;
        }
        form.reset();
        return CloseSession();
    });
}

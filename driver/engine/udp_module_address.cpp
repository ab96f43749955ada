// A new address for the scale, sent to it at the address the driver uses now.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_utils.h"
#include "driver/engine/protocol_util.h"
#include "driver/engine/scale_address.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

namespace {

constexpr int kWrongAddress = 402;
constexpr size_t kNumberDigits = 8;

}  // namespace

int TakeHandOverNumber(const std::string& path, bool& present) {
    struct stat info {};
    present = ::lstat(path.c_str(), &info) == 0;
    if (!present) return 0;
    std::string digits(kNumberDigits, '0');
    // Only a regular file is read; whatever lies under the name is removed all the same.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            size_t got = 0;
            while (got < kNumberDigits) {
                const ssize_t n = ::read(fd, digits.data() + got, kNumberDigits - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
    int number = 0;
    if (!text::TryStrToInt(digits, number) || number < 0) return 0;
    return number;
}

bool TUDPModule::SetScaleIPAddress(const std::string& newAddress) {
    // An address the packet cannot carry is refused before the session opens.
    const uint32_t address = IPStrToInt(newAddress);
    if (address == 0)
        return RefuseValue(
            *ScaleData, "SetScaleIPAddress",
            "new address \"" + newAddress + "\" is no IPv4 address with first and last parts from 1 to 255",
            kWrongAddress);
    return RunOperation(ScaleOperation::SetIPAddress, OpeningSteps::Full, [&] {
        MScaleData& data = *ScaleData;
        ClearSendBuffer();
        uint8_t* payload = SendPayload().data();
        payload[0] = static_cast<uint8_t>(address >> 24);
        payload[1] = static_cast<uint8_t>(address >> 16);
        payload[2] = static_cast<uint8_t>(address >> 8);
        payload[3] = static_cast<uint8_t>(address);

        // The private temporary folder only: no other user can plant the file there.
        const std::string folder = GetTempPathStr();
        bool present = false;
        const int number = folder.empty() ? 0 : TakeHandOverNumber(folder + kHandOverFileName, present);

        uint8_t command = kOldNewAddressCommand;
        uint16_t parameter = kAddressNumberParameter;
        if (data.NewIPCommand) {
            command = present ? kNewAddressNumberCommand : kNewAddressCommand;
            if (!present) parameter = 0;
        }
        if (command != kNewAddressCommand) {
            IntToBCDBytes(payload + 4, 4, number);
            SendBuffer[257] = kAddressGuardByte;
            SendBuffer[258] = kAddressGuardByte;
        }
        return SendData(command, parameter);
    });
}

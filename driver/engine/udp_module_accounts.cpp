// Sales records: read in blocks of eight, cleared after the read or on request.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "driver/engine/command_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_tables.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kReceiveAccountCaption = 4004;
constexpr int kBadData = 416;

uint32_t ReadUInt32BE(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

}  // namespace

bool TUDPModule::GetAccount() {
    // A read that clears what it read is a write.
    const ScaleOperation kind =
        ScaleData->ClearAccountAfterUpload ? ScaleOperation::GetAndClearAccount : ScaleOperation::GetAccount;
    return RunOperation(kind, OpeningSteps::WithoutInfoBlock, [this] {
        MScaleData& data = *ScaleData;
        std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveAccountCaption);

        ClearSendBuffer();
        if (!RequestData(kPageCommand, kAccountInfo)) return false;
        const uint32_t count = ReadUInt32BE(RecvPayload().data() + 4);
        data.AccountBuffer.clear();
        // A count no block number can reach is no count (erased flash reads 0xFFFFFFFF):
        // nothing is read, and above all nothing is cleared, since the scale's records were
        // never read.
        if (count > kMaxAccountRecords) {
            data.ResultCode = kBadData;
            return false;
        }
        const uint32_t blocks = (count + kAccountsPerBlock - 1) / kAccountsPerBlock;
        SetProgressMax(form.get(), static_cast<int>(blocks));

        for (uint32_t block = 0; block < blocks; ++block) {
            ClearSendBuffer();
            if (!RequestData(kAccountBlockCommand, static_cast<uint16_t>(block))) return false;
            const uint32_t inBlock = std::min<uint32_t>(kAccountsPerBlock, count - kAccountsPerBlock * block);
            for (uint32_t j = 0; j < inBlock; ++j) {
                const uint8_t* bytes = RecvPayload().data() + kAccountRecordSize * j;
                // The year of the stamps comes from the clock at each record, as the scale keeps none.
                std::optional<MAccountData> record = ParseAccountRecord(bytes, text::Now());
                if (!record) continue;
                // A number that is no number would pass for a sale of other goods or amounts;
                // nothing is cleared after such a read.
                if (const std::optional<std::string> field = AccountRecordFieldNotDecimal(bytes)) {
                    WriteLog("UDPModule: Sales record " + std::to_string(kAccountsPerBlock * block + j + 1) +
                                 ": " + *field + " is no number (erased or damaged memory); the read ends.",
                             5);
                    data.AccountBuffer.clear();
                    data.ResultCode = kBadData;
                    return false;
                }
                data.AccountBuffer.push_back(std::move(*record));
            }
            if (!ProgressStep(form.get())) return false;
        }

        if (data.ClearAccountAfterUpload) {
            ClearSendBuffer();
            if (!SendData(kClearSales, 0, CallNormal)) return false;
        }
        return true;
    });
}

bool TUDPModule::ClearAccount() {
    // The packet carries nothing of its own: whatever the identity steps left in the
    // buffer goes with it, as the scale has always received it.
    return RunOperation(ScaleOperation::ClearAccount, OpeningSteps::WithoutInfoBlock,
                        [this] { return SendData(kPageCommand, kClearAccounts, CallNormal); });
}

// Label templates and fonts: files cut into 256-byte blocks and written into the scale,
// and a template read back out of a slot into a file.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine/label_template.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_file.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kSendFontCaption = 4006;
constexpr int kSendLabelCaption = 4007;
constexpr int kReceiveLabelCaption = 4008;

constexpr int kBadReply = 416;
constexpr int kTerminated = 408;

int LoadFailureCode(ScaleFileLoad load, int tooLargeCode) {
    switch (load) {
        case ScaleFileLoad::Missing:
            return kFileMissingCode;
        case ScaleFileLoad::CannotOpen:
            return kFileOpenErrorCode;
        case ScaleFileLoad::TooLarge:
            return tooLargeCode;
        case ScaleFileLoad::ReadError:
        case ScaleFileLoad::Ok:
            break;
    }
    return kFileReadErrorCode;
}

int BlockCount(size_t bytes) {
    return static_cast<int>((bytes + kLabelBlockSize - 1) / kLabelBlockSize);
}

}  // namespace

bool TUDPModule::OpenFullSession() {
    return OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock();
}

bool TUDPModule::SetLabelFile(const std::string& fileName) {
    return SetLabelFileExt(fileName, -1);
}

bool TUDPModule::SetLabelFileExt(const std::string& fileName, int labelType) {
    return RunOperation(ScaleOperation::SetLabelFile, OpeningSteps::NoSession, [&] {
        std::vector<uint8_t> file;
        const ScaleFileLoad load = LoadScaleFile(fileName, kScaleFileMaxSize, file);
        if (load != ScaleFileLoad::Ok) {
            ScaleData->ResultCode = LoadFailureCode(load, kFileReadErrorCode);
            return false;
        }
        return SendLabelStream(file, labelType);
    });
}

bool TUDPModule::SendLabelStream(const std::vector<uint8_t>& file, int labelType) {
    MScaleData& data = *ScaleData;
    data.TerminateOperation = false;
    if (data.Driver_EnableDebug) WriteLog(text::Utf8ToCp1251("UDPModule: Загрузка этикетки в весы."), 0);

    // Everything that needs no scale is checked before the session opens, so a template
    // the scale cannot take leaves no half-written slot behind.
    if (!LabelFileSizeFits(file)) {
        data.ResultCode = kWrongFileSizeCode;
        return false;
    }
    const LabelFileLayout layout = LabelFileLayoutOf(file);
    const int slot = labelType >= 0 ? LabelSlotOf(labelType) : file[layout.HeaderAt];
    const size_t bodyLength = file.size() > layout.BodyAt ? file.size() - layout.BodyAt : 0;
    const int blocks = BlockCount(bodyLength);
    // A slot of the first scheme owns 96 data parameters: a longer body would write into
    // the next slot's.
    if (!IsValidLabelSlot(slot) || blocks > LabelSlotBlocks(slot)) {
        data.ResultCode = kWrongFileSizeCode;
        return false;
    }

    std::unique_ptr<TProgressForm> form = OpenProgress(kSendLabelCaption);
    if (!OpenFullSession()) return false;
    SetProgressMax(form.get(), blocks);

    LabelHeader header{};
    std::copy_n(file.begin() + static_cast<long>(layout.HeaderAt), kLabelHeaderSize, header.begin());
    header[0] = static_cast<uint8_t>(slot);
    ClearSendBuffer();
    BuildLabelHeaderPayload(header, SendPayload());
    const LabelCommand headerWrite = LabelHeaderWrite(slot);
    // Packet 0 is the header, packet 1 + j data block j: the read-back reads them in that order.
    std::vector<PacketSent> sent;
    sent.push_back(
        {headerWrite.Command, headerWrite.Parameter, {SendPayload().begin(), SendPayload().end()}});
    if (!SendData(headerWrite.Command, headerWrite.Parameter)) return false;

    std::vector<size_t> lengths;  // the template's own bytes in each block; the rest is padding
    for (int block = 0; block < blocks; ++block) {
        ClearSendBuffer();
        const size_t from = layout.BodyAt + kLabelBlockSize * static_cast<size_t>(block);
        const size_t length = std::min(kLabelBlockSize, file.size() - from);
        std::copy_n(file.begin() + static_cast<long>(from), length, SendPayload().begin());
        const LabelCommand write = LabelBlockWrite(slot, block);
        sent.push_back({write.Command, write.Parameter, {SendPayload().begin(), SendPayload().end()}});
        lengths.push_back(length);
        if (!SendData(write.Command, write.Parameter)) return false;
        if (!FileBlockStep(form.get())) return false;
    }
    form.reset();
    // A block lost while a late copy of another's acknowledgement answered for it is not in
    // the slot: the template is read back, header and blocks, before the write is a success.
    if (!ReadBackWrite({LabelTemplateWritten(slot, std::move(sent), std::move(lengths))})) return false;
    return CloseSession();
}

WrittenParts TUDPModule::LabelTemplateWritten(int slot, std::vector<PacketSent> sent,
                                              std::vector<size_t> lengths) {
    auto packets = std::make_shared<std::vector<PacketSent>>(std::move(sent));
    auto blockLengths = std::make_shared<std::vector<size_t>>(std::move(lengths));
    const bool pageScheme = slot < kFirstSchemeSlots;
    auto requestHeader = [this, slot, pageScheme] {
        if (pageScheme) return RequestFlashPage(LabelHeaderPage(slot), kLabelPageArea);
        ClearSendBuffer();
        const LabelCommand read = LabelHeaderRead(slot);
        return RequestData(read.Command, read.Parameter);
    };
    // The reply holds what the part carries: the header as the header packet lays it out
    // (a set switch may come back as any non-zero byte), a block as the template's bytes.
    auto asWritten = [this, packets, blockLengths](size_t part) {
        const std::vector<uint8_t>& payload = (*packets)[part].payload;
        const auto read = RecvPayload();
        if (part > 0) {
            const size_t length = (*blockLengths)[part - 1];
            return std::equal(payload.begin(), payload.begin() + static_cast<long>(length), read.begin());
        }
        return LabelHeaderPayloadsMatch(std::span<const uint8_t, kPayloadSize>(payload.data(), kPayloadSize),
                                        read);
    };

    WrittenParts parts;
    parts.what = "label template packet(s)";
    parts.count = packets->size();
    parts.readBack = [this, slot, pageScheme, requestHeader, asWritten](const std::vector<size_t>& which,
                                                                        std::vector<size_t>& differ) {
        if (pageScheme) {
            // Every part of the first scheme is a page of its own.
            return PartByPart([&](size_t part, bool& same) {
                const bool ok = part == 0 ? requestHeader()
                                          : RequestFlashPage(LabelBlockPage(slot, static_cast<int>(part) - 1),
                                                             kLabelPageArea);
                if (ok) same = asWritten(part);
                return ok;
            })(which, differ);
        }
        // The later scheme reads its blocks in turn from the header read on: one request
        // answered with the next block each time, so block j is read after blocks 0..j-1.
        if (!requestHeader()) return false;
        auto wanted = which.begin();
        if (wanted != which.end() && *wanted == 0) {
            if (!asWritten(0)) differ.push_back(0);
            ++wanted;
        }
        for (size_t part = 1; wanted != which.end(); ++part) {
            ClearSendBuffer();
            const LabelCommand read = LabelBlockRead(slot);
            if (!RequestData(read.Command, read.Parameter)) return false;
            if (part != *wanted) continue;
            if (!asWritten(part)) differ.push_back(part);
            ++wanted;
        }
        return true;
    };
    parts.resend = [this, packets](size_t part) {
        const PacketSent& packet = (*packets)[part];
        ClearSendBuffer();
        std::copy(packet.payload.begin(), packet.payload.end(), SendPayload().begin());
        return SendData(packet.command, packet.parameter, CallNormal);
    };
    return parts;
}

bool TUDPModule::FileBlockStep(TProgressForm* form) {
    MScaleData& data = *ScaleData;
    // Template and font transfers take a cancel between blocks whether the window is
    // shown or not.
    if (data.TerminateOperation) {
        data.TerminateOperation = false;
        data.ResultCode = kTerminated;
        return false;
    }
    if (data.EnableShowProgress) {
        form->SetPosition(form->Position() + 1);
        if (form->TerminateClicked || data.TerminateOperation) {
            data.TerminateOperation = false;
            data.ResultCode = kTerminated;
            return false;
        }
    }
    form->ProcessMessages();
    return true;
}

bool TUDPModule::GetLabelFile(const std::string& fileName, int labelType) {
    return RunOperation(ScaleOperation::GetLabelFile, OpeningSteps::NoSession, [&] {
        MScaleData& data = *ScaleData;
        if (data.Driver_EnableDebug)
            WriteLog(text::Utf8ToCp1251("UDPModule: Получение этикетки из весов."), 0);
        const int slot = LabelSlotOf(labelType);
        if (!IsValidLabelSlot(slot)) {
            data.ResultCode = kWrongFileSizeCode;
            return false;
        }

        std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveLabelCaption);
        if (!OpenFullSession()) return false;

        const bool pageScheme = slot < kFirstSchemeSlots;
        auto requestPage = [this](uint16_t page) { return RequestFlashPage(page, kLabelPageArea); };
        std::vector<uint8_t> file;
        // A template's blocks may be alike (blank ones): the pages are read as a table's.
        const auto readTemplate = [&] {
            if (form) form->SetPosition(0);
            bool ok = false;
            if (pageScheme) {
                ok = requestPage(LabelHeaderPage(slot));
            } else {
                ClearSendBuffer();
                const LabelCommand read = LabelHeaderRead(slot);
                ok = RequestData(read.Command, read.Parameter);
            }
            if (!ok) return false;

            const LabelHeader header = ParseLabelHeaderPayload(RecvPayload());
            const int elements = LabelElementCount(header);
            // The count comes from the scale: more elements than the slot can hold is a
            // damaged header, not a reason to read blocks that do not exist.
            if (elements > LabelElementCapacity(slot)) {
                data.ResultCode = kBadReply;
                return false;
            }
            const size_t bodyLength = kLabelElementSize * static_cast<size_t>(elements);
            const int blocks = BlockCount(bodyLength);
            SetProgressMax(form.get(), blocks + 1);

            file.assign(header.begin(), header.end());
            file.resize(kLabelHeaderSize + bodyLength, 0);
            for (int block = 0; block < blocks; ++block) {
                if (pageScheme) {
                    ok = requestPage(LabelBlockPage(slot, block));
                } else {
                    ClearSendBuffer();
                    const LabelCommand read = LabelBlockRead(slot);
                    ok = RequestData(read.Command, read.Parameter);
                }
                if (!ok) return false;
                const size_t from = kLabelBlockSize * static_cast<size_t>(block);
                const size_t length = std::min(kLabelBlockSize, bodyLength - from);
                std::copy_n(RecvPayload().begin(), length,
                            file.begin() + static_cast<long>(kLabelHeaderSize + from));
                if (!ProgressStep(form.get())) return false;
            }
            return true;
        };
        if (!(pageScheme ? ReadPages(readTemplate) : readTemplate())) return false;
        if (!CloseSession()) return false;

        if (!WriteScaleFile(fileName, file)) {
            data.ResultCode = kFileWriteErrorCode;
            return false;
        }
        if (data.EnableShowProgress) form->SetPosition(form->Position() + 1);
        return true;
    });
}

bool TUDPModule::SetFontFile(const std::string& fileName, int fontType) {
    return RunOperation(ScaleOperation::SetFontFile, OpeningSteps::NoSession, [&] {
        MScaleData& data = *ScaleData;
        if (data.Driver_EnableDebug) WriteLog(text::Utf8ToCp1251("UDPModule: Загрузка шрифта в сесы."), 0);
        data.TerminateOperation = false;

        std::vector<uint8_t> file;
        const ScaleFileLoad load = LoadScaleFile(fileName, kScaleFileMaxSize, file);
        if (load != ScaleFileLoad::Ok) {
            data.ResultCode = LoadFailureCode(load, kWrongFileSizeCode);
            return false;
        }
        const std::optional<FontCommand> font = FontCommandOf(fontType);
        if (!font) {
            data.ResultCode = kWrongFileSizeCode;
            return false;
        }

        std::unique_ptr<TProgressForm> form = OpenProgress(kSendFontCaption);
        if (!OpenFullSession()) return false;
        const int blocks = BlockCount(file.size());
        SetProgressMax(form.get(), blocks);

        for (int block = 0; block < blocks; ++block) {
            ClearSendBuffer();
            const size_t from = kLabelBlockSize * static_cast<size_t>(block);
            const size_t length = std::min(kLabelBlockSize, file.size() - from);
            std::copy_n(file.begin() + static_cast<long>(from), length, SendPayload().begin());
            if (!SendData(font->Command, static_cast<uint16_t>(font->FirstParameter + block))) return false;
            if (!FileBlockStep(form.get())) return false;
        }
        form.reset();
        return CloseSession();
    });
}

bool TUDPModule::SetFonts() {
    return false;
}

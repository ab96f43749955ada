// Goods jobs: the file read into records, then sent in batches of 100 goods
// and 100 messages, each batch checked before the next goes.

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/text/text.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_senders.h"

using com::Variant;

using service::MMessage;
using service::MPLUData;

namespace {

void Log(const TJobContext& job, int level, const std::string& text) {
    if (job.Log) job.Log(level, text);
}

void SetState(const TJobContext& job, int state) {
    if (job.SetScaleState) job.SetScaleState(state);
}

std::string DriverIp(const com::OleObject& driver) {
    return text::Utf16ToCp1251(driver.Get("IPAddress").ToText());
}

void LogIp(const TJobContext& job, int level, const std::string& text) {
    Log(job, level, "<" + DriverIp(*job.Driver) + text);
}

// After every bulk call: the driver's error state in the log, then stop on a
// stop request (no state) or on a driver error (state 2).
bool BatchCheck(TJobContext& job) {
    const com::OleObject& d = *job.Driver;
    std::string message = text::Utf16ToCp1251(d.Get("LastErrorMessage").ToText());
    int error = d.Get("LastError").ToInt();
    std::string ip = DriverIp(d);
    Log(job, 1, "<" + ip + "> Error state: <" + std::to_string(error) + ">. Text: " + message + ".");
    if (job.Terminated && job.Terminated()) return false;
    if (error != 0) {
        NoteDriverError(job, error, message);
        return false;
    }
    return true;
}

// The members a transfer sets for every item and message, looked up once per transfer:
// by name, each of the 180,000 sets of a 10,000-goods file would look its name up again.
struct TransferMembers {
    explicit TransferMembers(const com::OleObject& d)
        : AddPLUToBuffer(d.Lookup("AddPLUToBuffer")),
          AddMessageToBuffer(d.Lookup("AddMessageToBuffer")),
          MessageCurrentNo(d.Lookup("Message_CurrentNo")) {
        for (const TGoodsField& field : GoodsFields()) Fields.push_back(d.Lookup(field.Member));
        for (int n = 1; n <= kMessageLineCount; ++n)
            MessageLines.push_back(d.Lookup("Message_Line" + std::to_string(n)));
    }
    com::OleObject::Member AddPLUToBuffer, AddMessageToBuffer, MessageCurrentNo;
    std::vector<com::OleObject::Member> Fields;  // by GoodsFields()
    std::vector<com::OleObject::Member> MessageLines;
};

void AddPLUToDriverBuffer(const TJobContext& job, const TransferMembers& m, const MPLUData& r) {
    const com::OleObject& d = *job.Driver;
    d.Call(m.AddPLUToBuffer);
    const std::vector<TGoodsField>& fields = GoodsFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const TGoodsField& field = fields[i];
        if (field.Kind == TGoodsFieldKind::MessageNo) {
            // The record keeps the message's index; 0 is "no message".
            int32_t index = r.*std::get<int32_t MPLUData::*>(field.Value);
            d.Put(m.Fields[i], Variant(static_cast<int32_t>(static_cast<int64_t>(index) + 1)));
        } else if (field.Kind == TGoodsFieldKind::Date) {
            double date = r.*std::get<double MPLUData::*>(field.Value);
            if (date != 0) d.Put(m.Fields[i], Variant::FromDate(date));
        } else if (auto text = std::get_if<std::string MPLUData::*>(&field.Value)) {
            d.Put(m.Fields[i], Variant(text::Cp1251ToUtf16(r.**text)));
        } else if (auto whole = std::get_if<int32_t MPLUData::*>(&field.Value)) {
            d.Put(m.Fields[i], Variant(r.**whole));
        } else {
            d.Put(m.Fields[i], Variant(r.*std::get<double MPLUData::*>(field.Value)));
        }
    }
}

void AddMessageToDriverBuffer(const TJobContext& job, const TransferMembers& m, const MMessage& message,
                              size_t index) {
    const com::OleObject& d = *job.Driver;
    d.Call(m.AddMessageToBuffer);
    d.Put(m.MessageCurrentNo, Variant(static_cast<int32_t>(index + 1)));
    for (int n = 1; n <= kMessageLineCount; ++n) {
        const std::string& line = message[n - 1];
        d.Put(m.MessageLines[n - 1], Variant(text::Cp1251ToUtf16(line)));
        Log(job, 0, "Prepare message" + std::to_string(n) + ": " + line);
    }
}

}  // namespace

bool LoadGoodsFile(TJobContext& job) {
    try {
        if (!job.Driver) throw std::runtime_error("No driver object for the job.");
        MPLUData defaults = ReadGoodsDefaults(*job.Driver);
        TGoodsFileReader reader(job.Settings, defaults, DriverIp(*job.Driver), job.Log, job.SetScaleState);
        bool loaded = reader.LoadGoodsFile(job.DataFileName);
        job.Data->PLUs = std::move(reader.PLUs);
        job.Data->Messages = std::move(reader.Messages);
        return loaded;
    } catch (const std::exception& e) {
        SetState(job, lsReadError);
        Log(job, 5, e.what());
        return false;
    }
}

bool SendGoods(TJobContext& job) {
    try {
        if (!job.Driver || !job.Data) return false;
        const com::OleObject& d = *job.Driver;
        const std::vector<MPLUData>& goods = job.Data->PLUs;
        const std::vector<MMessage>& messages = job.Data->Messages;
        const TransferMembers members(d);
        if (job.CommandNo == 1) {
            LogIp(job, 1, "> Clear data in scale.");
            d.Call("ClearAllPLUAndMessages");
            if (!BatchCheck(job)) return false;
        }
        // Full batches are counted "(b/total)", the remainder "(%rest)".
        const size_t n = goods.size(), fullGoods = n / kGoodsBatchSize;
        for (size_t b = 0; b <= fullGoods; ++b) {
            size_t first = b * kGoodsBatchSize, count = std::min<size_t>(kGoodsBatchSize, n - first);
            if (count == 0) break;
            d.Call("InitBufferPLU");
            for (size_t i = first; i < first + count; ++i) AddPLUToDriverBuffer(job, members, goods[i]);
            d.Call("SetAllPLU");
            LogIp(job, 1,
                  b < fullGoods ? "> Send PLUs (" + std::to_string(b) + "/" + std::to_string(fullGoods) + ")."
                                : "> Send PLUs (%" + std::to_string(count) + ").");
            if (!BatchCheck(job)) return false;
        }
        const size_t m = messages.size(), fullMessages = m / kGoodsBatchSize;
        for (size_t b = 0; b <= fullMessages; ++b) {
            size_t first = b * kGoodsBatchSize, count = std::min<size_t>(kGoodsBatchSize, m - first);
            if (count == 0) break;
            d.Call("InitBufferMessages");
            for (size_t i = first; i < first + count; ++i)
                AddMessageToDriverBuffer(job, members, messages[i], i);
            d.Call("UpdateAllMessages");
            LogIp(job, 1,
                  b < fullMessages
                      ? "> Send Messages (" + std::to_string(b) + "/" + std::to_string(fullMessages) + ")."
                      : "> Send Messages (%" + std::to_string(count) + ").");
            if (!BatchCheck(job)) return false;
        }
        SetState(job, lsStepDone);
        return true;
    } catch (const std::exception&) {
        // The worker logs the failed transfer and retries it later.
        return false;
    }
}

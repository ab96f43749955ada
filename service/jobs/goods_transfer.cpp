// Goods jobs: the file checked in one reading, held against the scale's own
// capacities, then read again and sent in batches of 100 goods and 100
// messages, each batch checked before the next goes.

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/goods_limits.h"
#include "common/goods_record_room.h"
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

// After a call that reads from the scale before anything is written: as the
// batch check when it failed, and without a line when it went through.
bool ReadCheck(TJobContext& job) {
    if (job.Driver->Get("LastError").ToInt() != 0) return BatchCheck(job);
    return !(job.Terminated && job.Terminated());
}

bool HasText(const MMessage& message) {
    for (int line = 0; line < kMessageLineCount; ++line)
        if (!message[static_cast<size_t>(line)].empty()) return true;
    return false;
}

// The members a transfer sets for every item and message, looked up once per transfer:
// by name, each of the 180,000 sets of a 10,000-goods file would look its name up again.
struct TransferMembers {
    explicit TransferMembers(const com::OleObject& d)
        : AddPLUToBuffer(d.Lookup("AddPLUToBuffer")),
          AddMessageToBuffer(d.Lookup("AddMessageToBuffer")),
          MessageCurrentNo(d.Lookup("Message_CurrentNo")) {
        for (const TGoodsField& field : GoodsFields()) Fields.push_back(d.Lookup(field.Field->Member));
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
        if (field.Field->Kind == TGoodsValueKind::MessageNo) {
            // The record keeps the message's index; 0 is "no message".
            int32_t index = r.*std::get<int32_t MPLUData::*>(field.Value);
            d.Put(m.Fields[i], Variant(static_cast<int32_t>(static_cast<int64_t>(index) + 1)));
        } else if (field.Field->Kind == TGoodsValueKind::Date) {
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
                              int32_t number) {
    const com::OleObject& d = *job.Driver;
    d.Call(m.AddMessageToBuffer);
    d.Put(m.MessageCurrentNo, Variant(number));
    for (int n = 1; n <= kMessageLineCount; ++n) {
        const std::string& line = message[n - 1];
        d.Put(m.MessageLines[n - 1], Variant(text::Cp1251ToUtf16(line)));
        Log(job, 0, "Prepare message" + std::to_string(n) + ": " + line);
    }
}

// The driver members of one kind of batch and what its progress line calls it.
struct BatchKind {
    const char* Init;
    const char* Bulk;
    const char* What;
};

// One batch: the driver's buffer emptied and filled, sent in one bulk call,
// counted in the log ("(b/total)" for a full batch, "(%rest)" for the
// remainder) and checked.
template <typename Fill>
bool SendBatch(TJobContext& job, const BatchKind& kind, int64_t& batchNo, int64_t fullBatches, size_t count,
               Fill fill) {
    const com::OleObject& d = *job.Driver;
    d.Call(kind.Init);
    fill();
    d.Call(kind.Bulk);
    const std::string what = std::string("> Send ") + kind.What + " (";
    LogIp(job, 1,
          batchNo < fullBatches ? what + std::to_string(batchNo) + "/" + std::to_string(fullBatches) + ")."
                                : what + "%" + std::to_string(count) + ").");
    ++batchNo;
    return BatchCheck(job);
}

// How many goods the scale can hold, up to `wanted`: the driver's goods buffer
// takes as many records as the scale its last link test found keeps, and
// refuses the next one. The buffer is left empty.
int64_t GoodsRoom(const com::OleObject& d, const TransferMembers& m, int64_t wanted) {
    d.Call("InitBufferPLU");
    int64_t added = 0;
    while (added < wanted) {
        const int64_t step = std::min<int64_t>(1000, wanted - added);
        for (int64_t i = 0; i < step; ++i) d.Call(m.AddPLUToBuffer);
        added += step;
        if (d.Get("PLUCount").ToInt() < added) break;
    }
    const int64_t room = d.Get("PLUCount").ToInt();
    d.Call("InitBufferPLU");
    return room;
}

// The scale's goods as an update finds them: goods number -> message number (0: none),
// and the whole records of the goods the file names, for the columns its lines leave out.
// The driver reads the scale's goods table whole, one bulk read; the records the file
// names cost their fields' reads from the driver's buffer, nothing more from the scale.
bool ReadScaleGoods(TJobContext& job, const TransferMembers& m, const TNumberTable& named,
                    std::unordered_map<int32_t, int32_t>& goods,
                    std::unordered_map<int32_t, MPLUData>& held) {
    const com::OleObject& d = *job.Driver;
    LogIp(job, 1, "> Read PLUs in scale.");
    d.Call("GetAllPLU");
    if (!ReadCheck(job)) return false;
    const com::OleObject::Member current = d.Lookup("PLU_CurrentNo"), number = d.Lookup("PLU_Number"),
                                 message = d.Lookup("PLU_Message");
    const std::vector<TGoodsField>& fields = GoodsFields();
    for (int i = 1, count = d.Get("PLUCount").ToInt(); i <= count; ++i) {
        d.Put(current, Variant(i));
        const int32_t n = d.Get(number).ToInt();
        goods[n] = d.Get(message).ToInt();
        if (named.Get(n) == 0) continue;
        MPLUData& record = held[n];
        for (size_t f = 0; f < fields.size(); ++f) SetGoodsMember(fields[f], d.Get(m.Fields[f]), record);
    }
    d.Call("InitBufferPLU");
    return true;
}

// An update's item with what the scale holds in the columns its line does not reach (the
// message too, when the file gives it none). Why it cannot go when the scale holds no
// such item and the line lacks its name or price; empty when it can.
std::string KeepWhatTheScaleHolds(MPLUData& item, const std::unordered_map<int32_t, MPLUData>& held) {
    const auto found = held.find(item.Number);
    if (found == held.end()) {
        for (const TGoodsFieldId id : {gfName, gfPrice})
            if (!(item.Reached & GoodsFieldBit(id)))
                return "the line has no " + std::string(GoodsField(id).Key) +
                       " column, and the scale holds no goods " + std::to_string(item.Number) +
                       " to keep one from";
        return {};
    }
    for (const TGoodsField& field : GoodsFields()) {
        const TGoodsFieldId id = field.Field->Id;
        if (item.Reached & GoodsFieldBit(id)) continue;
        if (id != gfMessage && field.Field->FilePosition < 0) continue;
        std::visit([&](auto member) { item.*member = found->second.*member; }, field.Value);
    }
    return {};
}

// The message number each message of an update goes to, by message index. An
// updated item keeps its own number when no other goods item uses it; any
// other message takes a number no goods item uses, so an update never
// rewrites a text that goods outside its file print. Empty when the scale
// has not enough numbers free; why stands in `why`.
std::unordered_map<int32_t, int32_t> UpdateMessageNumbers(
    const TGoodsFileCheck& check, const std::unordered_map<int32_t, int32_t>& scaleGoods, int32_t maxMessages,
    std::string& why) {
    std::unordered_map<int32_t, int32_t> uses;  // message number -> goods items using it
    for (const auto& [number, message] : scaleGoods)
        if (message > 0) ++uses[message];
    std::unordered_map<int32_t, int32_t> plan;
    std::unordered_set<int32_t> taken;
    std::vector<int32_t> waiting;
    for (const auto& [number, index] : check.ItemMessages) {
        if (plan.count(index) != 0) continue;
        auto own = scaleGoods.find(number);
        const int32_t message = own == scaleGoods.end() ? 0 : own->second;
        if (message >= 1 && message <= maxMessages && uses[message] == 1 && taken.insert(message).second)
            plan[index] = message;
        else
            waiting.push_back(index);
    }
    int32_t next = 1;
    for (size_t i = 0; i < waiting.size(); ++i) {
        while (next <= maxMessages && (uses.count(next) != 0 || taken.count(next) != 0)) ++next;
        if (next > maxMessages) {
            int64_t free = 0;
            for (int32_t n = 1; n <= maxMessages; ++n) free += uses.count(n) == 0 && taken.count(n) == 0;
            why = std::to_string(waiting.size()) + " messages need a number no goods item uses, but only " +
                  std::to_string(free + static_cast<int64_t>(i)) + " of the scale's " +
                  std::to_string(maxMessages) + " are free";
            return {};
        }
        plan[waiting[i]] = next;
        taken.insert(next);
    }
    return plan;
}

// What the scale's kind decides about an item, noted for the check of its file: whether
// its date and package fields fit together, its longest name, whether its tare fits a
// record that packs it with the ice percentage.
void NoteItem(TGoodsFileCheck& check, const MPLUData& item) {
    const std::string named = "goods " + std::to_string(item.Number) + ": ";
    TGoodsFieldValues values = GoodsFieldValuesOf(item);
    if (check.DatedMisfit.empty())
        if (auto misfit = GoodsDateOrPackageThatDoesNotFit(values, true)) check.DatedMisfit = named + *misfit;
    if (check.UndatedMisfit.empty())
        if (auto misfit = GoodsDateOrPackageThatDoesNotFit(values, false))
            check.UndatedMisfit = named + *misfit;
    if (item.Name.size() > check.LongestName) {
        check.LongestName = item.Name.size();
        check.LongestNameNumber = item.Number;
    }
    if (check.PackedTareMisfit.empty()) {
        values.PackedTare = true;
        if (auto misfit = GoodsFieldThatDoesNotFit(values)) check.PackedTareMisfit = named + *misfit;
    }
}

// No retry can mend it: the job goes to Bad with why, in the state given.
void Refuse(TJobContext& job, std::string why, int state) {
    SetState(job, state);
    job.Refused = true;
    job.RefusalReason = std::move(why);
}

}  // namespace

bool LoadGoodsFile(TJobContext& job) {
    try {
        if (!job.Driver) throw std::runtime_error("No driver object for the job.");
        MPLUData defaults = ReadGoodsDefaults(*job.Driver);
        TGoodsFileReader reader(job.Settings, defaults, DriverIp(*job.Driver), job.Log, job.SetScaleState);
        reader.Update = job.CommandNo == cmdUpdatePLU;
        TGoodsFileCheck& check = job.Data->Goods;
        check = TGoodsFileCheck{};
        const bool ingredients = reader.IngredientLayout();
        // Message index -> its item's number, and which messages have text: no more
        // entries than a scale has message numbers, whatever the file's length.
        std::unordered_map<int32_t, int32_t> itemOf;
        std::vector<bool> hasText;
        const TGoodsFileReader::TSink sink{[&](const MPLUData& item) {
                                               if (check.Numbers.Get(item.Number) == 0) {
                                                   check.Numbers.Set(item.Number, 1);
                                                   ++check.DistinctGoods;
                                               } else if (check.NumberTwice == 0) {
                                                   check.NumberTwice = item.Number;
                                               }
                                               if (!ingredients && item.MessageIndex >= 0)
                                                   itemOf[item.MessageIndex] = item.Number;
                                               NoteItem(check, item);
                                               return true;
                                           },
                                           [&](int32_t index, const MMessage& message) {
                                               if (hasText.size() <= static_cast<size_t>(index))
                                                   hasText.resize(static_cast<size_t>(index) + 1);
                                               hasText[static_cast<size_t>(index)] = HasText(message);
                                               return true;
                                           }};
        const bool loaded = reader.ReadGoodsFile(job.DataFileName, sink);
        check.Goods = reader.GoodsRead;
        check.Messages = reader.MessagesMade;
        check.DroppedItemLine = reader.DroppedItemLine;
        if (ingredients) {
            check.IngredientMessages = reader.TakeIngredientMessages();
            check.IngredientMessages.ForEach([&](int32_t number, int32_t index) {
                if (index >= 0) itemOf[index] = number;
            });
        }
        std::vector<int32_t> indexes;
        for (const auto& [index, number] : itemOf)
            if (static_cast<size_t>(index) < hasText.size() && hasText[static_cast<size_t>(index)])
                indexes.push_back(index);
        std::sort(indexes.begin(), indexes.end());
        for (int32_t index : indexes) check.ItemMessages.emplace_back(itemOf[index], index);
        // Sent without a line it cannot go with, a full load would erase that item from
        // the scale and an update would leave it as it was, and either would count as
        // done. No scale could take such a file: it is refused here, before the scale is
        // asked anything, so a switched-off scale does not keep it for a retry.
        if (!reader.ReadFailed && !check.DroppedItemLine.empty()) {
            Refuse(job, check.DroppedItemLine + "; nothing was sent", lsDataRefused);
            return false;
        }
        // The state says what became of the file: read and to be sent, unreadable
        // (the reader said so), or without a line that makes a goods record.
        if (loaded)
            SetState(job, lsFileRead);
        else if (!reader.ReadFailed)
            SetState(job, lsDataRefused);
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
        TGoodsFileCheck& check = job.Data->Goods;
        const bool update = job.CommandNo == cmdUpdatePLU;
        const TransferMembers members(d);

        // The scale's capacities, as its link test finds them, before anything is
        // cleared or written: a file that cannot fit is refused whole, and the scale
        // keeps what it had.
        d.Call("TestLink");
        if (!ReadCheck(job)) return false;
        // The job holds the scale from its first call to its last (SendCommandData): no other
        // program of this computer reads it half loaded, writes between the batches, or
        // changes the goods an update's message numbers are planned on.
        const int32_t maxMessages = d.Get("MaxMessages").ToInt();
        std::unordered_map<int32_t, int32_t> scaleGoods;
        std::unordered_map<int32_t, MPLUData> held;
        if (update) {
            if (!ReadScaleGoods(job, members, check.Numbers, scaleGoods, held)) return false;
            // The items as they will go, with what the scale holds where their lines leave
            // columns out, checked again before anything is written: a kept production
            // date beside a package weight the line gives, say, or a line without a name
            // for an item the scale does not hold.
            check.DatedMisfit.clear();
            check.UndatedMisfit.clear();
            check.PackedTareMisfit.clear();
            check.LongestName = 0;
            std::string cannotGo;
            TGoodsFileReader kept(job.Settings, ReadGoodsDefaults(d), DriverIp(d), {}, {});
            kept.Update = true;
            kept.RereadWith(check.IngredientMessages);
            kept.ReadGoodsFile(job.DataFileName,
                               {[&](const MPLUData& record) {
                                    MPLUData item = record;
                                    const std::string why = KeepWhatTheScaleHolds(item, held);
                                    if (!why.empty()) {
                                        cannotGo = "line " + std::to_string(kept.LineNumber()) + ", goods " +
                                                   std::to_string(item.Number) + ": " + why;
                                        return false;
                                    }
                                    NoteItem(check, item);
                                    return true;
                                },
                                [](int32_t, const MMessage&) { return true; }});
            if (!cannotGo.empty()) {
                Refuse(job, cannotGo + "; nothing was sent", lsDataRefused);
                return false;
            }
            if (kept.ReadFailed || kept.GoodsRead != check.Goods) {
                Refuse(job, "the data file read otherwise than when it was checked", lsReadError);
                return false;
            }
        }
        int64_t goodsAfter = check.DistinctGoods;
        for (const auto& [number, message] : scaleGoods) goodsAfter += check.Numbers.Get(number) == 0;
        const int64_t room = GoodsRoom(d, members, goodsAfter);
        std::vector<std::string> misfits;
        if (room < goodsAfter)
            misfits.push_back(update
                                  ? std::to_string(goodsAfter) + " goods after the update (" +
                                        std::to_string(scaleGoods.size()) + " in the scale, " +
                                        std::to_string(check.DistinctGoods) +
                                        " in the file), but the scale holds at most " + std::to_string(room)
                                  : std::to_string(check.DistinctGoods) +
                                        " goods, but the scale holds at most " + std::to_string(room));
        std::unordered_map<int32_t, int32_t> plan;
        int64_t messagesToSend = check.Messages;
        if (update) {
            std::string why;
            plan = UpdateMessageNumbers(check, scaleGoods, maxMessages, why);
            if (!why.empty()) misfits.push_back(why);
            messagesToSend = static_cast<int64_t>(plan.size());
        } else if (check.Messages > maxMessages) {
            misfits.push_back(std::to_string(check.Messages) + " messages, but the scale holds at most " +
                              std::to_string(maxMessages));
        }
        // The driver would refuse such an item only when its batch comes, after the
        // scale was cleared for the file.
        if (!check.PackedTareMisfit.empty() && d.Get("IcePercent").ToBool())
            misfits.push_back(check.PackedTareMisfit + " (the scale keeps the tare with the ice percentage)");
        const std::string& dateMisfit =
            d.Get("ProductionDate").ToBool() ? check.DatedMisfit : check.UndatedMisfit;
        if (!dateMisfit.empty()) misfits.push_back(dateMisfit);
        if (check.NumberTwice != 0)
            misfits.push_back("goods " + std::to_string(check.NumberTwice) +
                              " is in the file more than once, and the scale keeps one record per number");
        if (const std::optional<std::string> misfit =
                GoodsNameRoomMisfit(check.LongestName, PLUNameRoom(d), d.Get("EnableLongText").ToBool()))
            misfits.push_back("goods " + std::to_string(check.LongestNameNumber) + ": Name of " + *misfit);
        if (!misfits.empty()) {
            std::string why;
            for (const std::string& misfit : misfits) why += (why.empty() ? "" : "; ") + misfit;
            Refuse(job, why + "; nothing was sent", lsDataRefused);
            return false;
        }

        if (job.CommandNo == cmdSetPLU) {
            LogIp(job, 1, "> Clear data in scale.");
            d.Call("ClearAllPLUAndMessages");
            if (!BatchCheck(job)) return false;
        }

        // The file read again, its records sent as they come, 100 to a batch.
        const int64_t fullGoods = check.Goods / kGoodsBatchSize,
                      fullMessages = messagesToSend / kGoodsBatchSize;
        int64_t goodsBatches = 0, messageBatches = 0, goodsSent = 0, messagesSent = 0;
        std::vector<MPLUData> goods;
        std::vector<std::pair<int32_t, MMessage>> messages;
        goods.reserve(kGoodsBatchSize);
        messages.reserve(kGoodsBatchSize);
        bool transferFailed = false;
        auto sendGoods = [&] {
            transferFailed = !SendBatch(job, {"InitBufferPLU", "SetAllPLU", "PLUs"}, goodsBatches, fullGoods,
                                        goods.size(), [&] {
                                            for (const MPLUData& item : goods)
                                                AddPLUToDriverBuffer(job, members, item);
                                        });
            goodsSent += static_cast<int64_t>(goods.size());
            goods.clear();
            return !transferFailed;
        };
        auto sendMessages = [&] {
            transferFailed = !SendBatch(job, {"InitBufferMessages", "UpdateAllMessages", "Messages"},
                                        messageBatches, fullMessages, messages.size(), [&] {
                                            for (const auto& [number, message] : messages)
                                                AddMessageToDriverBuffer(job, members, message, number);
                                        });
            messagesSent += static_cast<int64_t>(messages.size());
            messages.clear();
            return !transferFailed;
        };
        // What the driver raises while the file is read goes on as a failed transfer,
        // not as a file that reads otherwise.
        bool raised = false;
        auto guarded = [&](auto step) {
            try {
                return step();
            } catch (const std::exception&) {
                raised = true;
                return false;
            }
        };
        const TGoodsFileReader::TSink sink{
            [&](const MPLUData& record) {
                return guarded([&] {
                    goods.push_back(record);
                    if (update) {
                        // An update's item goes with the number its message was given, or none;
                        // with what the scale holds where its line leaves columns out.
                        MPLUData& item = goods.back();
                        if (item.Reached & GoodsFieldBit(gfMessage)) {
                            auto number = item.MessageIndex >= 0 ? plan.find(item.MessageIndex) : plan.end();
                            item.MessageIndex = number == plan.end() ? -1 : number->second - 1;
                        }
                        // Every item was found able to go before anything was written.
                        KeepWhatTheScaleHolds(item, held);
                    }
                    return goods.size() < static_cast<size_t>(kGoodsBatchSize) || sendGoods();
                });
            },
            [&](int32_t index, const MMessage& message) {
                return guarded([&] {
                    int32_t number = index + 1;
                    if (update) {
                        // Only the texts its items go with; an empty one is no message at all.
                        auto planned = plan.find(index);
                        if (planned == plan.end()) return true;
                        number = planned->second;
                    }
                    messages.emplace_back(number, message);
                    return messages.size() < static_cast<size_t>(kGoodsBatchSize) || sendMessages();
                });
            }};
        TGoodsFileReader reader(job.Settings, ReadGoodsDefaults(d), DriverIp(d), {}, {});
        reader.Update = update;
        reader.RereadWith(std::move(check.IngredientMessages));
        reader.ReadGoodsFile(job.DataFileName, sink);
        if (transferFailed || raised) return false;
        if (reader.ReadFailed || reader.GoodsRead != check.Goods) {
            // The file read otherwise than when it was checked: nothing more of it goes.
            Refuse(job, "the data file read otherwise than when it was checked", lsReadError);
            return false;
        }
        if (!goods.empty() && !sendGoods()) return false;
        if (!messages.empty() && !sendMessages()) return false;
        if (goodsSent != check.Goods || messagesSent != messagesToSend) {
            Refuse(job, "the data file read otherwise than when it was checked", lsReadError);
            return false;
        }
        SetState(job, lsStepDone);
        return true;
    } catch (const std::exception&) {
        // The worker logs the failed transfer and retries it later.
        return false;
    }
}

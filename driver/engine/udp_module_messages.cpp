// Writing and reading messages and label texts: every message of the buffer or the one
// single message, in the layout the scale keeps (old records, old records whose text
// lies in a chain of extended-text blocks, or new four-quarter blocks).

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/system_log.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

namespace {

constexpr int kAllMessages = 0xFFFF;
constexpr int kQuarters = 4;
constexpr int kSendCaption = 4016;
constexpr int kReceiveCaption = 4001;
constexpr int kResultCancelled = 408;
constexpr int kResultSingleMessage = 442;
constexpr int kResultUnknown = 446;
// What another computer wrote over is not as this write sent it: "Data communication to the
// channel error", as for a read-back that differs.
constexpr int kResultNotKept = 405;
// Block numbers travel as 16-bit parameters.
constexpr int kLastAddressableBlock = 0xFFFF;

bool IsAllMessages(int number) {
    return number == 0 || number == kAllMessages;
}

// A single message goes by the number Message_OneNo holds; a number outside the scale's
// range is refused before any session opens.
bool SingleNumberRefused(MScaleData& data, bool all) {
    if (all || (data.Message_OneNo >= 1 && data.Message_OneNo <= kMaxMessageNo)) return false;
    data.LastCmdOk = false;
    data.ResultCode = kResultMessageNumber;
    return true;
}

void Log(const MScaleData& data, const std::string& cp1251, int level) {
    if (data.SystemLog != nullptr) data.SystemLog->WriteEvent(cp1251, level);
}

// A Russian line of this unit, converted once to the log's code page.
void LogRu(const MScaleData& data, const char* utf8, int level, const std::string& tail = {}) {
    Log(data, text::Utf8ToCp1251(utf8) + tail, level);
}

void Debug(const MScaleData& data, const std::string& cp1251) {
    if (data.Driver_EnableDebug) Log(data, cp1251, 1);
}

// Moves decoded lines into a message of the buffer or the single message.
void StoreLines(MMessage& target, MMessage&& decoded) {
    // A message with text comes decoded with all its lines: it takes their place whole.
    if (decoded.Lines.size() == kMessageLineCount && MessageTextTotal(decoded) > 0) {
        target.Lines = std::move(decoded.Lines);
        return;
    }
    for (int line = 1; line <= kMessageLineCount; ++line) {
        std::string text;
        if (static_cast<size_t>(line) <= decoded.Lines.size()) text = std::move(decoded.Lines[line - 1]);
        SetMessageLine(target, line, std::move(text));
    }
}

// Bytes of erased memory (a clear, or a scale fresh from the factory): all 0xFF, or all 0.
bool ErasedBytes(std::span<const uint8_t> bytes) {
    return !bytes.empty() && (bytes.front() == 0xFF || bytes.front() == 0x00) &&
           std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes.front(); });
}

void PutPayload(TUDPModule& engine, std::span<const uint8_t> bytes) {
    const std::span<uint8_t> payload = engine.SendPayload();
    std::copy_n(bytes.begin(), std::min(bytes.size(), payload.size()), payload.begin());
}

// ---- Writing ---------------------------------------------------------------------------

// A chain's fingerprints when it begins at first: of the whole chain and of each block.
struct ChainPrints {
    int first = -1;
    uint64_t whole = 0;
    std::vector<uint64_t> blocks;
};

class MessageWriter {
  public:
    MessageWriter(TUDPModule& engine, bool all, bool update)
        : engine_(engine), data_(*engine.ScaleData), all_(all), update_(update) {}
    // whileGoing_ refers to the writer itself.
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;

    bool Run() {
        try {
            return Send();
        } catch (const std::exception& e) {
            LogRu(data_, "UDPModule: Ошибка: ", 5, e.what());
            data_.ResultCode = kResultSingleMessage;
            End();
            return false;
        }
    }

  private:
    void End() { Debug(data_, "UDPModule: End SetAllMessages."); }

    bool Fail(int code) {
        data_.ResultCode = code;
        End();
        return false;
    }

    bool RecordFailed() {
        engine_.TextAreaRecordFailed();
        End();
        return false;
    }

    bool Cancel() {
        LogRu(data_, "UDPModule: Операция прервана.", 4);
        return Fail(kResultCancelled);
    }

    // After each message of a write of all messages: a cancel request through the
    // record, then the window's step (which also looks at the window's button).
    bool GoOn() {
        if (data_.TerminateOperation) {
            data_.TerminateOperation = false;
            return Cancel();
        }
        if (!engine_.ProgressStep(form_.get())) return Cancel();
        return true;
    }

    const MMessage& MessageAt(int number) const {
        return all_ ? data_.MessageBuffer[static_cast<size_t>(number) - 1] : data_.SingleMessage;
    }

    // Places the chains of this write's extended texts before anything is sent, in
    // blocks the machine's record of the area (ext_text_cursor.h) shows free or holding
    // the very same chain already. A write whose texts the scale cannot take whole is
    // refused here, before its first packet, and the scale keeps every message it had.
    bool PlaceTexts() {
        int tooLongForRecord = 0, firstTooLong = 0;
        int extended = 0;
        forms_.reserve(static_cast<size_t>(last_ - first_ + 1));
        for (int number = first_; number <= last_; ++number) {
            const MessageForm form = ChooseMessageForm(MessageAt(number), flags_);
            forms_.push_back(form);
            if (form == MessageForm::TooLong) break;  // the write ends there
            if (form == MessageForm::NewLayout && !NewLayoutHolds(MessageAt(number)) &&
                tooLongForRecord++ == 0)
                firstTooLong = number;
            if (form == MessageForm::ExtendedText) ++extended;
            if (form == MessageForm::Plain || form == MessageForm::ExtendedText) {
                ExtTextCursor::Text& text = texts_.emplace_back();
                text.Kind = ExtTextCursor::Holder::Message;
                text.Key = number;
                if (form == MessageForm::ExtendedText) {
                    const MMessage& message = MessageAt(number);
                    text.Blocks = ExtTextChainBlocks(message);
                    // Placing, making sure of the blocks and settling each ask for the chain's
                    // prints at the same first block: it is built and printed once for it.
                    const auto prints = std::make_shared<ChainPrints>();
                    const auto printsAt = [&message, prints](int first) -> const ChainPrints& {
                        if (prints->first == first) return *prints;
                        const std::vector<uint8_t> chain = BuildExtTextChain(message, first);
                        prints->first = first;
                        prints->whole = ExtTextCursor::Fingerprint(chain.data(), chain.size());
                        prints->blocks.clear();
                        for (size_t at = 0; at + kExtTextBlockSize <= chain.size(); at += kExtTextBlockSize)
                            prints->blocks.push_back(
                                ExtTextCursor::Fingerprint(chain.data() + at, kExtTextBlockSize));
                        return *prints;
                    };
                    text.ContentAt = [printsAt](int first) { return printsAt(first).whole; };
                    text.BlockPrints = [printsAt](int first) { return printsAt(first).blocks; };
                }
            }
        }
        if (tooLongForRecord > 0) {
            Log(data_,
                "UDPModule: " + std::to_string(tooLongForRecord) +
                    " message(s) longer than the scale's message record holds (the first is message " +
                    std::to_string(firstTooLong) + "); nothing was sent, the write ends with code " +
                    std::to_string(kResultMessageNumber) + ".",
                5);
            return Fail(kResultMessageNumber);
        }
        // Without an area there is nothing to place or give back.
        if (texts_.empty() || !flags_.HasExtTextArea) return true;
        round_.resize(texts_.size());
        for (size_t t = 0; t < texts_.size(); ++t) round_[t] = t;
        if (!PlaceRound()) return false;
        if (placement_ && placement_->Unplaced > 0) {
            Log(data_,
                "UDPModule: No room left in the extended-text area: " + std::to_string(placement_->Unplaced) +
                    " of " + std::to_string(extended) + " long message(s) find none (" +
                    std::to_string(placement_->BlocksNeeded) + " block(s) needed, " +
                    std::to_string(placement_->BlocksFree) +
                    " free where a chain may begin); nothing was sent, the write ends with code " +
                    std::to_string(kResultMessageNumber) + ".",
                5);
            return Fail(kResultMessageNumber);
        }
        return true;
    }

    // The texts of this round (round_) as the cursor takes them.
    std::vector<ExtTextCursor::Text> RoundTexts() const {
        std::vector<ExtTextCursor::Text> texts;
        texts.reserve(round_.size());
        for (size_t t : round_) texts.push_back(texts_[t]);
        return texts;
    }

    // Places the texts of this round, and where their chains go.
    bool PlaceRound() {
        const ExtTextCursor::Region chains{data_.ExtendedTextBlock, kExtTextLastBlock};
        const int extended = static_cast<int>(
            std::count_if(round_.begin(), round_.end(), [&](size_t t) { return texts_[t].Blocks > 0; }));
        if (!engine_.PlaceTextsOnScale(areaWrite_, chains, RoundTexts(), placement_, inPlace_, true)) {
            End();
            return false;
        }
        // Without the record no block is known to be free: a write with chains sends
        // nothing. One without goes on; the chains its plain records replace then stay
        // counted as in use.
        if (!placement_) return extended == 0 || RecordFailed();
        if (placement_->Unplaced > 0) return true;
        chainBlocks_.clear();
        for (size_t r = 0; r < round_.size(); ++r) {
            const ExtTextCursor::Text& text = texts_[round_[r]];
            if (text.Blocks == 0 || placement_->First[r] < 0) continue;
            const int number = static_cast<int>(text.Key);
            const int first = placement_->First[r];
            chainStart_[number] = first;
            const std::vector<uint8_t> chain = BuildExtTextChain(MessageAt(number), first);
            const size_t from = chainBlocks_.size();
            for (size_t at = 0; at < chain.size(); at += kExtTextBlockSize)
                chainBlocks_.push_back(
                    {first + static_cast<int>(at / kExtTextBlockSize),
                     std::vector<uint8_t>(chain.begin() + static_cast<long>(at),
                                          chain.begin() + static_cast<long>(at) + kExtTextBlockSize)});
            chainsOf_[number].assign(chainBlocks_.begin() + static_cast<long>(from), chainBlocks_.end());
        }
        return true;
    }

    // Messages whose changed texts wait for a later round: the texts placed in this one.
    std::set<int> WaitingNumbers() const {
        std::set<int> waiting;
        if (!placement_) return waiting;
        for (size_t r = 0; r < round_.size() && r < placement_->Later.size(); ++r)
            if (placement_->Later[r]) waiting.insert(static_cast<int>(texts_[round_[r]].Key));
        return waiting;
    }

    void PrepareProgress() {
        if (!all_) return;
        form_ = engine_.OpenProgress(kSendCaption);
        if (!data_.EnableShowProgress) return;
        int steps = 0;
        for (const MMessage& message : data_.MessageBuffer) {
            const MessageForm form = ChooseMessageForm(message, flags_);
            if (form != MessageForm::Empty && form != MessageForm::TooLong) ++steps;
        }
        const int chains = static_cast<int>(chainStart_.size());
        engine_.SetProgressMax(form_.get(), steps + chains + (chains > 0 ? 1 : 0));
    }

    bool Send() {
        if (data_.NewStructure) Debug(data_, "UDPModule: SetAllMessages (new structure).");
        flags_ = MessageLayoutFlags::FromScaleData(data_);
        first_ = all_ ? 1 : data_.Message_OneNo;
        last_ = all_ ? static_cast<int>(data_.MessageBuffer.size()) : data_.Message_OneNo;
        // Only now is the scale's count known; still nothing of this write was sent.
        if (const std::optional<std::string> past = MessageNumberPastScale(data_, all_)) {
            End();
            return RefuseValue(data_, "SetAllMessages", *past, kResultMessageNumber);
        }
        // Another computer's write goes before or after this one, never through it.
        if (!engine_.TakeScaleTurn()) {
            End();
            return false;
        }
        if (!PlaceTexts()) return false;
        PrepareProgress();
        // Changed texts that do not fit beside the old ones all at once go in rounds: each
        // round's messages are written, read back and settled before the next is placed,
        // so that every message is its old or its new text whenever the write ends.
        // In order, as a vector: a write of all messages goes through every slot of the buffer.
        std::vector<int> numbers;
        numbers.reserve(static_cast<size_t>(std::max(0, last_ - first_ + 1)));
        for (int number = first_; number <= last_; ++number) numbers.push_back(number);
        for (;;) {
            const std::set<int> waiting = WaitingNumbers();
            std::vector<int> now;
            now.reserve(numbers.size());
            std::set_difference(numbers.begin(), numbers.end(), waiting.begin(), waiting.end(),
                                std::back_inserter(now));
            if (!SendRound(now)) return false;
            if (waiting.empty()) break;
            Log(data_,
                "UDPModule: " + std::to_string(now.size()) + " message(s) written; " +
                    std::to_string(waiting.size()) +
                    " changed long message(s) follow in the blocks their old texts leave free.",
                3);
            std::vector<size_t> next;
            for (size_t r = 0; r < round_.size(); ++r)
                if (placement_->Later[r]) next.push_back(round_[r]);
            round_ = std::move(next);
            if (!PlaceRound()) return false;
            if (!placement_) return RecordFailed();
            if (placement_->Unplaced > 0) {
                // The plan of rounds found room for them; the scale's records said otherwise.
                Log(data_,
                    "UDPModule: No room left in the extended-text area for " +
                        std::to_string(placement_->Unplaced) + " changed long message(s) (" +
                        std::to_string(placement_->BlocksNeeded) + " block(s) needed, " +
                        std::to_string(placement_->BlocksFree) +
                        " free where a chain may begin); they keep their old texts, the write ends with "
                        "code " +
                        std::to_string(kResultMessageNumber) + ".",
                    5);
                return Fail(kResultMessageNumber);
            }
            // Each round must write some of the texts that wait, or the next would meet the
            // same blocks again, for ever.
            if (WaitingNumbers().size() >= waiting.size()) {
                const std::string claimed =
                    areaWrite_.claimed.empty()
                        ? std::string()
                        : "; " + std::to_string(areaWrite_.claimed.size()) +
                              " block(s) are claimed by a write from another computer that may be under way";
                Log(data_,
                    "UDPModule: " + std::to_string(waiting.size()) +
                        " long message(s) find no blocks they could take now, even once the "
                        "texts of the round before were settled (" +
                        std::to_string(placement_->BlocksFree) + " free where a chain may begin" + claimed +
                        "); they keep their old texts, the write ends with code " +
                        std::to_string(kResultMessageNumber) + ".",
                    5);
                engine_.NoteResult(kResultMessageNumber,
                                   std::to_string(waiting.size()) +
                                       " long message(s) find no blocks of the extended-text area they could "
                                       "take (the first is message " +
                                       std::to_string(*waiting.begin()) + ")" + claimed);
                End();
                return false;
            }
            numbers.assign(waiting.begin(), waiting.end());
        }
        if (!KeepWhole()) return false;
        Debug(data_, "UDPModule: End SetAllMessages. Packets = " + std::to_string(packets_));
        return true;
    }

    // Sends the chains of this round, reads them back, then the records of the messages
    // numbers, reads those back, and settles the round.
    bool SendRound(const std::vector<int>& numbers) {
        sent_.clear();
        // The chains go first and are read back before any record points at them: a chain
        // block taken for acknowledged may never have arrived, and a write that ends
        // part-way must leave no record pointing at a chain that is not whole.
        if (!SendChains()) return false;
        if (!chainBlocks_.empty() && !engine_.ReadBackWrite({ChainBlocksWritten()})) {
            End();
            return false;
        }
        ahead_ = Ahead{};
        for (size_t n = 0; n < numbers.size(); ++n) {
            const int number = numbers[n];
            const MMessage& message = MessageAt(number);
            if (MessageTextTotal(message) > 0) {
                ++packets_;
                if (data_.Driver_EnableDebug) {
                    std::string line = "UDPModule: Message " + std::to_string(number) + " data: ";
                    for (int k = 1; k <= kMessageLineCount; ++k) line += MessageLine(message, k) + ";";
                    Debug(data_, line);
                }
            }
            const auto placed = static_cast<size_t>(number - first_);
            const MessageForm form =
                placed < forms_.size() ? forms_[placed] : ChooseMessageForm(message, flags_);
            if (form == MessageForm::TooLong) {
                LogRu(data_, "UDPModule: Превышена длинна сообщения.", 5);
                return Fail(kResultMessageTooLong);
            }
            // An empty message is not sent: in a single write that is the whole work.
            if (form == MessageForm::Empty) continue;
            engine_.ClearSendBuffer();
            if (!SendMessage(message, number, form, all_ ? &numbers : nullptr, n + 1)) return false;
            if (!all_) break;
            if (!GoOn()) return false;
        }
        // A lost packet can be taken for acknowledged, and nothing received shows which:
        // the write proves what it wrote before it counts as done.
        if (!engine_.ReadBackWrite({RecordsWritten()})) {
            End();
            return false;
        }
        if (allSent_.empty())
            allSent_.swap(sent_);
        else
            allSent_.insert(allSent_.end(), std::make_move_iterator(sent_.begin()),
                            std::make_move_iterator(sent_.end()));
        sent_.clear();
        // The records now point at the new chains: the blocks of the texts they replaced
        // are free again (when the record cannot be kept, they stay counted as in use).
        if (placement_) engine_.ExtTextArea().Settle(data_.SerialNumber, RoundTexts(), *placement_);
        return true;
    }

    // Before the write counts as done, its one end check (TUDPModule::KeepTextAreaWhole): the
    // stamp block and the area's first block say whether anyone wrote the area since the write
    // last knew them. When someone did, or the write saw any other sign of a change it did not
    // make, it reads back every record it sent, in every round, and the chains they point at:
    // what was lost (a chain written over, a record erased by a clear or a scale that came back
    // blank) goes again, its chain to blocks the scale's records leave free, and everything is
    // read back once more, a few times at most. A message whose record another computer wrote
    // meanwhile is that computer's now: the write ends with a code.
    bool KeepWhole() {
        bool ended = false;  // a step of the repair ended the write with its own code
        TUDPModule::TextAreaRepair repair;
        repair.what = "messages";
        repair.kind = ExtTextCursor::Holder::Message;
        for (const SentRecord& sent : allSent_) repair.keys.insert(sent.number);
        repair.findLost = [this](std::set<int64_t>& lost) {
            std::set<int> found;
            if (!FindLost(found)) return false;
            lost.insert(found.begin(), found.end());
            return true;
        };
        repair.sendAgain = [this, &ended](const std::set<int64_t>& lost) {
            ended = true;
            Log(data_,
                "UDPModule: " + std::to_string(lost.size()) +
                    " message(s) of this write were erased or written over from another computer (the first "
                    "is message " +
                    std::to_string(*lost.begin()) +
                    "); they go again, their long texts to blocks the scale's records leave free.",
                3);
            round_.clear();
            for (size_t t = 0; t < texts_.size(); ++t)
                if (lost.count(texts_[t].Key) != 0) round_.push_back(t);
            if (!round_.empty()) {
                if (!PlaceRound()) return false;
                if (!placement_) return RecordFailed();
                const std::set<int> waiting = WaitingNumbers();
                if (placement_->Unplaced > 0 || !waiting.empty()) {
                    Log(data_,
                        "UDPModule: No room left in the extended-text area for the messages another "
                        "computer erased or wrote over; the write ends with code " +
                            std::to_string(kResultMessageNumber) + ".",
                        5);
                    engine_.NoteResult(kResultMessageNumber,
                                       std::to_string(lost.size()) +
                                           " message(s) of this write that another computer or program erased or "
                                           "wrote over find no room left in the extended-text area to go again (the "
                                           "first is message " +
                                           std::to_string(*lost.begin()) + ")");
                    End();
                    return false;
                }
            } else {
                placement_.reset();
                chainBlocks_.clear();
            }
            std::vector<int> numbers;
            for (const int64_t number : lost) numbers.push_back(static_cast<int>(number));
            if (!SendRound(numbers)) return false;
            ended = false;
            return true;
        };
        if (!engine_.KeepTextAreaWhole(areaWrite_, repair)) {
            if (!ended) End();
            return false;
        }
        if (taken_.empty()) return true;
        Log(data_,
            "UDPModule: " + std::to_string(taken_.size()) +
                " message(s) of this write were written from another computer while it ran (the first is "
                "message " +
                std::to_string(*taken_.begin()) +
                "); the scale keeps that computer's, the write ends with code " +
                std::to_string(kResultNotKept) + ".",
            5);
        engine_.NoteResult(
            kResultNotKept,
            std::to_string(taken_.size()) +
                " message(s) of this write were written from another computer meanwhile (the first "
                "is message " +
                std::to_string(*taken_.begin()) + ")");
        End();
        return false;
    }

    // Reads back every record this write sent (in every round) and the chains they point
    // at: records another computer wrote since go to taken_; records erased since, and
    // chains written over or erased (of records still this write's), to lost.
    bool FindLost(std::set<int>& lost) {
        // Of a number sent in several rounds, the last is what the scale should hold.
        std::map<int, const SentRecord*> lastSent;
        for (const SentRecord& sent : allSent_) lastSent[sent.number] = &sent;
        for (const auto& [number, last] : lastSent) {
            const SentRecord& sent = *last;
            if (taken_.count(number) != 0) continue;
            bool same = true, erased = true;
            for (size_t part = 0; part < sent.parameters.size() && same; ++part) {
                if (!engine_.RequestMessagePart(sent.parameters[part])) return false;
                const auto payload = engine_.RecvPayload();
                same = std::equal(payload.begin(), payload.end(),
                                  sent.bytes.begin() + static_cast<long>(part * kMessagePayloadSize));
                erased = erased && ErasedBytes(payload);
            }
            if (!same) {
                (erased ? lost : taken_).insert(number);
                continue;
            }
            const auto chain = chainsOf_.find(number);
            if (chain == chainsOf_.end()) continue;
            for (const auto& [block, bytes] : chain->second) {
                if (!engine_.RequestTextBlock(block)) return false;
                const auto payload = engine_.RecvPayload();
                if (!std::equal(payload.begin(), payload.end(), bytes.begin())) {
                    lost.insert(number);
                    break;
                }
            }
        }
        return true;
    }

    // Every record (or the four quarters of a new-layout block) this round sent, read back
    // and compared byte for byte with what went out.
    WrittenParts RecordsWritten() {
        WrittenParts records;
        records.what = "message record(s)";
        records.count = sent_.size();
        records.readBack = TUDPModule::PartByPart([this](size_t i, bool& same) {
            const SentRecord& sent = sent_[i];
            same = true;
            for (size_t part = 0; part < sent.parameters.size(); ++part) {
                if (!engine_.RequestMessagePart(sent.parameters[part])) return false;
                const auto payload = engine_.RecvPayload();
                if (!std::equal(payload.begin(), payload.end(),
                                sent.bytes.begin() + static_cast<long>(part * kMessagePayloadSize)))
                    same = false;
            }
            // Not as it went: a lost packet, or a change this write did not make.
            if (!same) areaWrite_.On(TUDPModule::TextAreaWrite::Event::Sign);
            return true;
        });
        records.resend = [this](size_t i) {
            const SentRecord& sent = sent_[i];
            for (size_t part = 0; part < sent.parameters.size(); ++part) {
                engine_.ClearSendBuffer();
                PutPayload(engine_,
                           std::span(sent.bytes).subspan(part * kMessagePayloadSize, kMessagePayloadSize));
                if (!engine_.SendData(sent.command, sent.parameters[part])) return false;
            }
            return true;
        };
        return records;
    }

    // Every chain block of this round, read back the same way.
    WrittenParts ChainBlocksWritten() {
        WrittenParts blocks;
        blocks.what = "text block(s)";
        blocks.count = chainBlocks_.size();
        blocks.readBack = TUDPModule::PartByPart([this](size_t k, bool& same) {
            if (!engine_.RequestTextBlock(chainBlocks_[k].first)) return false;
            const auto payload = engine_.RecvPayload();
            same = std::equal(payload.begin(), payload.end(), chainBlocks_[k].second.begin());
            if (!same) areaWrite_.On(TUDPModule::TextAreaWrite::Event::Sign);
            return true;
        });
        blocks.resend = [this](size_t k) {
            engine_.ClearSendBuffer();
            PutPayload(engine_, chainBlocks_[k].second);
            return engine_.SendData(kWriteTextBlock, static_cast<uint16_t>(chainBlocks_[k].first));
        };
        return blocks;
    }

    // Sends one message; for a record of the old layout, the record of the next message of
    // numbers (from next on) is built while this one is on its way, and what went is noted
    // for the read-back then too.
    bool SendMessage(const MMessage& message, int number, MessageForm form,
                     const std::vector<int>* numbers = nullptr, size_t next = 0) {
        const int index = number - 1;
        if (form == MessageForm::NewLayout) {
            const auto block = BuildNewLayoutBlock(message);
            SentRecord& sent = sent_.emplace_back();
            sent.command = kUpdateRecord;
            sent.number = number;
            sent.bytes.assign(block.begin(), block.end());
            for (int quarter = 0; quarter < kQuarters; ++quarter) {
                sent.parameters.push_back(NewLayoutQuarterParameter(index, quarter));
                PutPayload(engine_,
                           std::span(block).subspan(static_cast<size_t>(quarter) * kMessagePayloadSize,
                                                    kMessagePayloadSize));
                if (!engine_.SendData(kUpdateRecord, sent.parameters.back())) return SendFailed(index);
            }
            return true;
        }
        std::span<uint8_t> payload = engine_.SendPayload();
        const bool extended = form == MessageForm::ExtendedText && chainStart_.count(number) != 0;
        if (ahead_.number == number) {
            std::copy(ahead_.payload.begin(), ahead_.payload.end(), payload.begin());
        } else {
            BuildOldLayoutRecord(message, number, extended, payload);
        }
        ahead_.number = 0;
        if (extended && all_ && data_.EnableShowProgress) form_->SetPosition(form_->Position() + 1);
        const uint8_t command = update_ ? kUpdateRecord : kWriteRecord;
        going_ = Going{command, number, false, numbers, next};
        const bool sent = engine_.SendData(command, static_cast<uint16_t>(index), whileGoing_);
        if (!going_.noted) NoteGoing();  // the packet never went out
        if (!sent) return SendFailed(index);
        return true;
    }

    // The record on its way: noted for the read-back, and the next one built.
    struct Going {
        uint8_t command = 0;
        int number = 0;
        bool noted = false;
        const std::vector<int>* numbers = nullptr;
        size_t next = 0;
    } going_;
    void NoteGoing() {
        const std::span<const uint8_t> payload = engine_.SendPayload();
        sent_.push_back({going_.command,
                         {static_cast<uint16_t>(going_.number - 1)},
                         std::vector<uint8_t>(payload.begin(), payload.end()),
                         going_.number});
        going_.noted = true;
    }
    const std::function<void()> whileGoing_ = [this] {
        NoteGoing();
        if (going_.numbers != nullptr) BuildAhead(*going_.numbers, going_.next);
    };

    void BuildOldLayoutRecord(const MMessage& message, int number, bool extended,
                              std::span<uint8_t> payload) {
        if (extended)
            BuildExtTextRecord(message, chainStart_.at(number), payload);
        else
            BuildPlainRecord(message, payload);
    }

    // The record of the first message of numbers from next on that is sent as a record of
    // the old layout, into ahead_; nothing when the next one sent is of another form.
    void BuildAhead(const std::vector<int>& numbers, size_t next) {
        for (; next < numbers.size(); ++next) {
            const int number = numbers[next];
            const MMessage& message = MessageAt(number);
            const auto placed = static_cast<size_t>(number - first_);
            const MessageForm form =
                placed < forms_.size() ? forms_[placed] : ChooseMessageForm(message, flags_);
            if (form == MessageForm::Empty) continue;
            if (form != MessageForm::Plain && form != MessageForm::ExtendedText) return;
            ahead_.payload.fill(0);
            BuildOldLayoutRecord(message, number,
                                 form == MessageForm::ExtendedText && chainStart_.count(number) != 0,
                                 ahead_.payload);
            ahead_.number = number;
            return;
        }
    }

    bool SendFailed(int index) {
        LogRu(data_, "UDPModule: Ошибка передачи сообщений. Пакет ", 5, std::to_string(index));
        End();
        return false;
    }

    bool SendChains() {
        if (chainBlocks_.empty()) return true;
        for (const auto& [block, content] : chainBlocks_) {
            if (inPlace_.count(block) != 0) continue;
            engine_.ClearSendBuffer();
            PutPayload(engine_, content);
            if (!engine_.SendData(kWriteTextBlock, static_cast<uint16_t>(block))) {
                LogRu(data_, "UDPModule: Ошибка передачи сообщений. Расширенный пакет ", 5,
                      std::to_string(block));
                End();
                return false;
            }
        }
        if (data_.TerminateOperation) {
            data_.TerminateOperation = false;
            return Fail(kResultCancelled);
        }
        if (all_ && !engine_.ProgressStep(form_.get())) return Cancel();
        return true;
    }

    TUDPModule& engine_;
    MScaleData& data_;
    const bool all_;
    const bool update_;
    MessageLayoutFlags flags_;
    std::unique_ptr<TProgressForm> form_;
    int first_ = 0, last_ = 0;        // message numbers of this write
    std::map<int, int> chainStart_;   // message number -> first block of its chain
    std::vector<MessageForm> forms_;  // each message's form as PlaceTexts found it, from first_ on
    // The records of this write that may refer to the area, and where their chains went.
    std::vector<ExtTextCursor::Text> texts_;
    std::vector<size_t> round_;  // the texts (indices into texts_) of the round under way
    TUDPModule::TextAreaWrite areaWrite_;
    TUDPModule::TextAreaWriteScope areaScope_{engine_, areaWrite_};
    std::optional<ExtTextCursor::Placement> placement_;  // of the round under way
    std::set<int> inPlace_;  // chain blocks that hold their bytes already: not sent again
    // The chains of this round's extended texts: each block's number and bytes.
    std::vector<std::pair<int, std::vector<uint8_t>>> chainBlocks_;
    int packets_ = 0;
    // Each record (or new-layout block) as sent, with the parameters that read it back.
    struct SentRecord {
        uint8_t command = 0;
        std::vector<uint16_t> parameters;
        std::vector<uint8_t> bytes;
        int number = 0;
    };
    std::vector<SentRecord> sent_;
    // The record of the message sent next, built while the one before it was on its way.
    struct Ahead {
        int number = 0;  // none
        std::array<uint8_t, kPayloadSize> payload{};
    } ahead_;
    // Of the whole write: every record sent and read back, round after round (of a number
    // sent twice the later counts), and by message number the chain the last points at
    // (each block's number and bytes).
    std::vector<SentRecord> allSent_;
    std::map<int, std::vector<std::pair<int, std::vector<uint8_t>>>> chainsOf_;
    // Messages another computer wrote while this write ran.
    std::set<int> taken_;
};

// ---- Reading ---------------------------------------------------------------------------

class MessageReader {
  public:
    MessageReader(TUDPModule& engine, bool all) : engine_(engine), data_(*engine.ScaleData), all_(all) {}

    bool Run() {
        if (!engine_.CountStoredMessages()) return false;
        if (all_) {
            // The messages this read replaces are let go of while the scale works on its
            // requests, a few at each (ReleaseSome), not all before the first.
            released_ = std::move(data_.MessageBuffer);
            InitBufferMessages(data_);
        } else if (!HasSixteenLines(data_.SingleMessage)) {
            data_.SingleMessage.Lines.resize(kMessageLineCount);
        }
        // From here on the target holds what this read brought: a read that fails (or
        // throws) must not leave part of it behind as if it were the scale's messages.
        struct ForgetUnlessRead {
            MessageReader& reader;
            bool read = false;
            ~ForgetUnlessRead() {
                if (!read) reader.Forget();
            }
        } guard{*this};
        guard.read = ReadAll();
        return guard.read;
    }

  private:
    enum class Outcome { Read, EmptySlot, Failed };

    bool ReadAll() {
        if (all_) {
            form_ = engine_.OpenProgress(kReceiveCaption);
            if (data_.EnableShowProgress) engine_.SetProgressMax(form_.get(), data_.LastMessageNo);
        }
        if (!all_) {
            if (ReadSlot(data_.Message_OneNo - 1) == Outcome::Failed) return false;
        } else if (data_.NewStructure) {
            // The new layout has no mark of an empty slot: the occupancy bitmap names the
            // slots to ask for, the very ones the stored-message count counted.
            for (int index : CountedMessageSlots(engine_.StoredMessageSlots, data_.MaxMessages)) {
                if (index >= kMaxMessageNo) break;
                if (ReadSlot(index) == Outcome::Failed) return false;
                if (!engine_.ProgressStep(form_.get())) return End();
            }
        } else {
            // The old layout marks empty slots itself, so the read needs no bit order: it
            // goes through the slots until it has as many messages as the count says.
            const int limit = std::min(kMaxMessageNo, OccupancyScanLimit(engine_.StoredMessageSlots));
            int counted = 0;
            for (int index = 0; index < limit && counted < data_.LastMessageNo; ++index) {
                const Outcome outcome = ReadSlot(index);
                if (outcome == Outcome::Failed) return false;
                if (outcome == Outcome::EmptySlot) continue;
                ++counted;
                if (!engine_.ProgressStep(form_.get())) return End();
            }
        }
        TakePending();
        return FetchChains();
    }

    Outcome ReadSlot(int index) { return data_.NewStructure ? ReadNewLayout(index) : ReadOldLayout(index); }

    // What a failed read leaves: the empty buffer (or single message) a fresh start gives.
    void Forget() {
        if (all_) {
            data_.MessageBuffer.assign(static_cast<size_t>(kMaxMessageNo), MMessage{});
            data_.Message_CurrentNo = 0;
        } else {
            data_.SingleMessage.Lines.assign(kMessageLineCount, std::string());
        }
    }

    bool End() {
        Debug(data_, "UDPModule: End GetAllMessages.");
        return false;
    }

    MMessage& Target(int index) {
        return all_ ? data_.MessageBuffer[static_cast<size_t>(index)] : data_.SingleMessage;
    }

    Outcome ReadNewLayout(int index) {
        std::array<uint8_t, kNewLayoutBlockSize> block{};
        for (int quarter = 0; quarter < kQuarters; ++quarter) {
            // The message before is decoded while the scale works on this one's first quarter.
            const bool sent = engine_.RequestMessagePart(NewLayoutQuarterParameter(index, quarter),
                                                         quarter == 0 ? &takePending_ : nullptr);
            if (quarter == 0) TakePending();  // taken already, unless the request went without it
            if (!sent) return Outcome::Failed;
            const auto payload = engine_.RecvPayload();
            std::copy(payload.begin(), payload.end(), block.begin() + quarter * kMessagePayloadSize);
        }
        pendingBlock_.index = index;
        pendingBlock_.bytes = block;
        return Outcome::Read;
    }

    Outcome ReadOldLayout(int index) {
        const bool sent = engine_.RequestMessagePart(static_cast<uint16_t>(index),
                                                     pending_.index >= 0 ? &takePending_ : nullptr);
        TakePending();  // taken already, unless the request went without it
        if (!sent) {
            End();
            return Outcome::Failed;
        }
        const auto payload = engine_.RecvPayload();
        const OldRecordInfo info = ClassifyOldRecord(payload);
        switch (info.Kind) {
            case OldRecordKind::EmptySlot:
                return Outcome::EmptySlot;
            case OldRecordKind::ExtendedText:
                extTexts_.push_back({index, info.TextSize, info.FirstBlock});
                return Outcome::Read;
            case OldRecordKind::Plain:
                // Decoded while the scale works on the next request (or once the slots end).
                std::copy(payload.begin(), payload.end(), pending_.payload.begin());
                pending_.index = index;
                return Outcome::Read;
        }
        return Outcome::Read;
    }

    // The plain record read last, not yet decoded into its message.
    void TakePending() {
        ReleaseSome();
        if (pending_.index >= 0) {
            const int index = std::exchange(pending_.index, -1);
            StoreLines(Target(index), DecodePlainRecord(pending_.payload));
        }
        if (pendingBlock_.index >= 0) {
            const int index = std::exchange(pendingBlock_.index, -1);
            StoreLines(Target(index), DecodeNewLayoutBlock(pendingBlock_.bytes));
        }
    }

    // Lets go of the texts of some of the messages the read replaces.
    void ReleaseSome() {
        constexpr size_t kAtOnce = 16;
        for (const size_t end = std::min(released_.size(), releasedUpTo_ + kAtOnce); releasedUpTo_ < end;
             ++releasedUpTo_)
            std::vector<std::string>().swap(released_[releasedUpTo_].Lines);
    }

    bool RequestBlock(int block, std::vector<uint8_t>& chain,
                      const std::function<void()>* meanwhile = nullptr) {
        if (!engine_.RequestTextBlock(block, meanwhile)) return false;
        const auto payload = engine_.RecvPayload();
        chain.insert(chain.end(), payload.begin(), payload.end());
        return true;
    }

    bool FetchChains() {
        // Each chain fetched is decoded while the first block of the next is asked for.
        struct Fetched {
            bool due = false;
            int bufferIndex = 0;
            std::vector<uint8_t> chain;
            ExtTextHeader header;
            bool damaged = false;
        } last;
        const auto decodeLast = [this, &last] {
            if (!std::exchange(last.due, false)) return;
            std::optional<MMessage> lines = DecodeExtTextChain(last.chain, last.header);
            if (!lines) {
                last.damaged = true;
                return;
            }
            StoreLines(Target(last.bufferIndex), std::move(*lines));
        };
        const std::function<void()> decodeMeanwhile = decodeLast;
        const auto damaged = [this] {
            data_.ResultCode = kResultBadExtText;
            return End();
        };
        for (const MExtTextSizes& ext : extTexts_) {
            std::vector<uint8_t> chain;
            const bool fetched = RequestBlock(ext.FirstBlock, chain, last.due ? &decodeMeanwhile : nullptr);
            decodeLast();  // decoded already, unless the request went without it
            if (last.damaged) return damaged();
            if (!fetched) return End();
            ExtTextHeader header = ParseExtTextHeader(chain);
            if (header.Lines.empty()) continue;
            const int more = ExtTextBlocksToFetch(header);
            // A chain that would run past the last block a request can name is damaged.
            if (ext.FirstBlock + more > kLastAddressableBlock) return damaged();
            for (int k = 1; k <= more; ++k) {
                if (!RequestBlock(ext.FirstBlock + k, chain)) return End();
            }
            // A damaged chain ends the read before anything past it is asked for.
            if (!ExtTextChainHoldsItsLines(chain, header)) return damaged();
            last.due = true;
            last.bufferIndex = ext.BufferIndex;
            last.chain = std::move(chain);
            last.header = std::move(header);
        }
        decodeLast();
        if (last.damaged) return damaged();
        return true;
    }

    TUDPModule& engine_;
    MScaleData& data_;
    const bool all_;
    std::unique_ptr<TProgressForm> form_;
    std::vector<MExtTextSizes> extTexts_;
    struct Pending {
        int index = -1;  // none
        std::array<uint8_t, kMessagePayloadSize> payload{};
    } pending_;
    // The new-layout block of the message read last, decoded the same way.
    struct PendingBlock {
        int index = -1;  // none
        std::array<uint8_t, kNewLayoutBlockSize> bytes{};
    } pendingBlock_;
    const std::function<void()> takePending_ = [this] { TakePending(); };
    // The messages the read replaces, let go of from the first on.
    std::vector<MMessage> released_;
    size_t releasedUpTo_ = 0;
};

}  // namespace

bool TUDPModule::ReadMessageTextsInUse(std::vector<ExtTextCursor::Found>& found,
                                       std::map<int, uint64_t>& seen) {
    MScaleData& data = *ScaleData;
    // New-layout messages keep their texts in their own blocks.
    if (data.NewStructure) return true;
    if (!CountStoredMessages()) return false;
    const std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveCaption);
    SetProgressMax(form.get(), data.LastMessageNo);
    struct Chain {
        int number, textSize, first;
    };
    std::vector<Chain> chains;
    // Through the slots as the read of all messages goes, until the count is reached.
    const int limit = std::min(kMaxMessageNo, OccupancyScanLimit(StoredMessageSlots));
    for (int index = 0, counted = 0; index < limit && counted < data.LastMessageNo; ++index) {
        if (!RequestMessagePart(static_cast<uint16_t>(index))) return false;
        const OldRecordInfo info = ClassifyOldRecord(RecvPayload());
        if (info.Kind == OldRecordKind::EmptySlot) continue;
        ++counted;
        if (info.Kind == OldRecordKind::ExtendedText)
            chains.push_back({index + 1, info.TextSize, info.FirstBlock});
        if (!ProgressStep(form.get())) return false;
    }
    // The longest chain a message's lines can lie in: no line begins or runs past 1024.
    constexpr int kMostChainBlocks = (2 * 1024 + kExtTextBlockSize - 1) / kExtTextBlockSize;
    for (const Chain& chain : chains) {
        std::vector<uint8_t> bytes;
        auto fetch = [&](int block) {
            if (!RequestTextBlock(block)) return false;
            const auto payload = RecvPayload();
            seen[block] = ExtTextCursor::Fingerprint(payload.data(), payload.size());
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            return true;
        };
        if (!fetch(chain.first)) return false;
        // As many blocks as a reader fetches, or as the record's size asks, whichever is more.
        const int byHeader = 1 + ExtTextBlocksToFetch(ParseExtTextHeader(bytes));
        const int byRecord =
            (chain.textSize + kExtTextHeaderSize + kExtTextBlockSize - 1) / kExtTextBlockSize;
        const int count = std::clamp(std::max(byHeader, byRecord), 1,
                                     std::min(kMostChainBlocks, kLastAddressableBlock + 1 - chain.first));
        for (int k = 1; k < count; ++k)
            if (!fetch(chain.first + k)) return false;
        found.push_back({ExtTextCursor::Holder::Message, chain.number, chain.first, count,
                         ExtTextCursor::Fingerprint(bytes.data(), bytes.size())});
    }
    return true;
}

bool TUDPModule::SetAllMessages(int number, bool update) {
    MScaleData& data = *ScaleData;
    if (IsBusy()) {
        data.ResultCode = 409;
        return false;
    }
    data.TerminateOperation = false;
    const bool all = IsAllMessages(number);
    if (!all && !HasSixteenLines(data.SingleMessage)) {
        data.LastCmdOk = false;
        data.ResultCode = kResultSingleMessage;
        LogRu(data, "UDPModule: Ошибка длинны одиночного сообщения.", 5);
        return false;
    }
    if (SingleNumberRefused(data, all)) return false;
    // A text the scale cannot take whole is refused before the session, not after the
    // messages before it were written.
    if (const std::optional<MessageMisfit> misfit = MessageValueThatDoesNotFit(data, all))
        return RefuseValue(
            data, "SetAllMessages", misfit->text,
            misfit->kind == MessageMisfit::TooLong ? kResultMessageTooLong : kResultValueRefused);
    Debug(data, "UDPModule: SetAllMessages. Message #/Mode = " + std::to_string(number) +
                    ". Update: " + text::Utf8ToCp1251(update ? "да" : "нет"));
    bool workDone = false;
    bool ok = false;
    try {
        ok = RunOperation(ScaleOperation::SetMessages, OpeningSteps::Full, [&] {
            MessageWriter writer(*this, all, update);
            workDone = writer.Run();
            return workDone;
        });
    } catch (const std::exception&) {
        // The work catches its own faults; what reaches here came from opening the session.
        LogRu(data, "UDPModule: Неопознанная ошибка", 5);
        data.ResultCode = kResultUnknown;
        return false;
    }
    if (ok) {
        Debug(data, "UDPModule: End SetAllMessages. No errors.");
    } else if (workDone) {
        Debug(data, "UDPModule: End SetAllMessages.");  // the session close failed
    }
    return ok;
}

bool TUDPModule::SetOneMessage() {
    return SetAllMessages(ScaleData->Message_OneNo, false);
}

bool TUDPModule::UpdateOneMessage() {
    return SetAllMessages(ScaleData->Message_OneNo, true);
}

bool TUDPModule::UpdateAllMessages() {
    return SetAllMessages(kAllMessages, true);
}

bool TUDPModule::GetAllMessages(int number) {
    MScaleData& data = *ScaleData;
    if (IsBusy()) {
        data.ResultCode = 409;
        return false;
    }
    const bool all = IsAllMessages(number);
    if (SingleNumberRefused(data, all)) return false;
    Debug(data, "UDPModule: GetAllMessages. Message #/Mode = " + std::to_string(number) +
                    ". LoadOne: " + (all ? "no" : "yes"));
    bool workDone = false;
    const bool ok = RunOperation(ScaleOperation::GetMessages, OpeningSteps::Full, [&] {
        if (!TakeScaleTurnBeforeHeldRead()) return false;
        workDone = MessageReader(*this, all).Run();
        return workDone;
    });
    if (ok) {
        Debug(data, "UDPModule: End GetAllMessages. No errors.");
    } else if (workDone) {
        Debug(data, "UDPModule: End GetAllMessages.");  // the session close failed
    }
    return ok;
}

bool TUDPModule::GetOneMessage() {
    if (IsBusy()) {
        ScaleData->ResultCode = 409;
        return false;
    }
    ScaleData->SingleMessage.Lines.assign(kMessageLineCount, std::string());
    return GetAllMessages(ScaleData->Message_OneNo);
}

void TUDPModule::InitBufferMessages() {
    ::InitBufferMessages(*ScaleData);
}

void TUDPModule::AddMessageToBuffer() {
    ::AddMessageToBuffer(*ScaleData);
}

#pragma once

// A driver engine on its own state record and log, facing a simulated scale.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/system_log.h"
#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_turn.h"
#include "driver/engine/udp_module.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/support/scratch_folder.h"

namespace engine_test {

// Scales every reply time-out of this test program down to a fifth. Called from a
// static initialiser, before the engine reads the setting.
inline bool UseShortTimeouts() {
    setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "20", 1);
    return true;
}

using testutil::ReadFile;

// Whether a request reads or writes the turn mark of computers (scale_turn.h).
inline bool TurnRequest(const std::vector<uint8_t>& request) {
    return request.size() >= 3 && (request[0] == 121 || request[0] == 122) &&
           (request[1] | request[2] << 8) == scale_turn::kTurnBlock;
}

// Another computer's turn mark, as its driver lays it.
inline scale_turn::Mark AnotherComputersMark(scale_turn::Mark::State state = scale_turn::Mark::State::Held,
                                             int leaseMs = scale_turn::kTurnLeaseMs) {
    scale_turn::Mark mark;
    mark.state = state;
    mark.computer = "counter-2";
    mark.program = "loader, process 77";
    mark.computerId = "00000000000000aa";
    mark.token = 0x1234;
    mark.leaseMs = leaseMs;
    return mark;
}

// A turn mark laid in the scale's memory, as if its writer had sent it.
inline void PutTurnMark(sim::ScaleMemory& memory, const scale_turn::Mark& mark) {
    const std::vector<uint8_t> bytes = scale_turn::Encode(mark);
    sim::Page page{};
    std::copy(bytes.begin(), bytes.end(), page.begin());
    memory.WriteTextBlock(scale_turn::kTurnBlock, page);
}

// The text blocks the scale holds, but the turn mark's (scale_turn.h): a write or clear
// leaves it, held or free, whatever it writes.
inline std::map<int, sim::Page> TextBlocksWithoutTurn(sim::ScaleSimulator& scale) {
    std::map<int, sim::Page> blocks = scale.Memory().TextBlocks();
    blocks.erase(scale_turn::kTurnBlock);
    return blocks;
}

// (command, parameter) of every request the scale received, in order; frames sent at a
// wrong rate or damaged are left out. The turn's own exchanges (its taking, its renewals
// by the clock, its release) are left out too, unless withTurn: the tests of the turn look
// at them, the others at what an operation sends.
inline std::vector<std::pair<int, int>> Commands(const sim::ScaleSimulator& scale, bool withTurn = false) {
    std::vector<std::pair<int, int>> out;
    for (const sim::JournalEntry& entry : scale.Journal()) {
        if (!entry.note.empty() && entry.note.find("fault") == std::string::npos &&
            entry.note.find("unknown") == std::string::npos)
            continue;
        if (!withTurn && TurnRequest(entry.request)) continue;
        if (entry.request.size() >= 3)
            out.emplace_back(entry.request[0], entry.request[1] | entry.request[2] << 8);
    }
    return out;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-engine-test").string();
        // The extended-text records live beside the registry hive: each test has its own.
        setenv("ZEMTA_REGISTRY", (dir_ + "/registry.reg").c_str(), 1);
        log_ = std::make_unique<TSystemLog>(0);
        log_->SetLevel(0);
        log_->SetFileName(dir_ + "/ZemtaDriver.log");
        data_.SystemLog = log_.get();
        engine_ = std::make_unique<TUDPModule>(&data_);
        data_.Engine = engine_.get();
    }

    void TearDown() override {
        scale_.reset();
        engine_.reset();
        log_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        text::SetNowForTests(nullptr);
    }

    void StartUdpScale() {
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        data_.IPAddress = scale_->Address();
        data_.LinkMode = 0;
    }

    // A scale on UDP, keeping no journal, of the record structure and the extended-text area
    // from block areaStart.
    void StartUdpScaleWithArea(int structure, int areaStart) {
        StartUdpScale();
        if (!scale_) return;
        scale_->KeepJournal(false);
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(structure);
        identity.extendedTextBlock = areaStart;
        scale_->SetIdentity(identity);
    }

    void StartSerialScale(int baud) {
        scale_ = sim::ScaleSimulator::StartSerial(baud);
        ASSERT_NE(scale_, nullptr);
        data_.IPAddress = "10.0.0.7";  // a session open wants a valid address on any link
        data_.LinkMode = 1;
        data_.COMPort = scale_->SlavePath();
    }

    // The machine's record of the simulated scale's extended-text area, in the state
    // folder beside this test's hive.
    std::string RecordPath(const std::string& serialNumber = sim::NetworkConfig().serialNumber) const {
        return dir_ + "/text-areas/" + serialNumber;
    }
    // The texts it lists, as "kind number first-block blocks" (fingerprints left out).
    std::vector<std::string> HeldTexts(
        const std::string& serialNumber = sim::NetworkConfig().serialNumber) const {
        std::vector<std::string> texts;
        std::istringstream record(ReadFile(RecordPath(serialNumber)));
        for (std::string line; std::getline(record, line);) {
            if (line.size() < 2 || line[1] != ' ' || line.rfind("end ", 0) == 0) continue;
            texts.push_back(line.substr(0, line.rfind(' ')));
        }
        return texts;
    }
    // Sets the next free block as an earlier version kept it (0: the area is empty).
    void SetNextFreeBlock(int block,
                          const std::string& serialNumber = sim::NetworkConfig().serialNumber) const {
        std::filesystem::create_directories(dir_ + "/text-areas");
        std::ofstream(RecordPath(serialNumber), std::ios::trunc) << block << "\n";
    }

    // Writes goods of these numbers and names (every other field as a new item has it) with
    // SetAllPLU: long names go to the extended-text area.
    bool WriteGoodsNames(const std::map<int, std::string>& names) {
        InitBufferPLU(data_);
        for (const auto& [n, name] : names) {
            AddPLUToBuffer(data_);
            data_.PLUBuffer.back().Number = n;
            data_.PLUBuffer.back().Name = name;
        }
        return engine_->SetAllPLU(0xFFFF);
    }

    // Every goods name and every message the scale holds (its lines up to the last that is
    // not empty), as GetAllPLU and GetAllMessages bring them back.
    std::map<int, std::string> ReadGoodsNames() {
        std::map<int, std::string> out;
        EXPECT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        for (const MPLUData& item : data_.PLUBuffer) out[static_cast<int>(item.Number)] = item.Name;
        return out;
    }
    std::map<int, std::vector<std::string>> ReadMessageLines() {
        std::map<int, std::vector<std::string>> out;
        EXPECT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        for (size_t i = 0; i < data_.MessageBuffer.size(); ++i) {
            std::vector<std::string> lines;
            for (int k = 1; k <= kMessageLineCount; ++k)
                lines.push_back(MessageLine(data_.MessageBuffer[i], k));
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            if (!lines.empty()) out[static_cast<int>(i) + 1] = lines;
        }
        return out;
    }

    std::string LogText() const { return ReadFile(log_->GetFileName()); }
    std::string LogPath() const { return log_->GetFileName(); }

    std::string dir_;
    MScaleData data_;
    std::unique_ptr<TSystemLog> log_;
    std::unique_ptr<TUDPModule> engine_;
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

}  // namespace engine_test

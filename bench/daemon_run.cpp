/*
 * Prepares what a daemon benchmark run needs: simulated scales that each have a distinct address
 * and serial number, the text of a goods file, and a settings file that lists those scales. It
 * also creates a temporary home folder with Import and Query folders and runs the daemon itself on
 * a thread in this process. The usual order is to start the scales, build the settings text from
 * them, create the home with that text, and start the daemon on the home. Goods files are then
 * dropped into Import, and StoredGoodsCount and StateOf show what reached each scale.
 */
#include "bench/daemon_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "sim/goods_commands.h"
#include "tests/service/port_client.h"

namespace fs = std::filesystem;

namespace bench {

void UseTestTimerScaling() {
    // The final 1 replaces any value already set. Because this is an environment variable, it
    // reaches every program this process starts afterwards, so it must be set before those
    // programs start.
    setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "20", 1);
}

int LastOctet(const std::string& address) {
    const size_t dot = address.rfind('.');
    return dot == std::string::npos ? -1 : std::atoi(address.c_str() + dot + 1);
}

std::vector<std::unique_ptr<sim::ScaleSimulator>> StartScales(int n, ScaleStart how) {
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales;
    std::set<int> octets;
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<sim::ScaleSimulator> scale;
        // Addresses are drawn at random: one whose last number is taken is drawn again.
        for (int attempt = 0; attempt < 200; ++attempt) {
            scale = sim::ScaleSimulator::StartUdp();
            // The loop stops when the start failed, when distinct last numbers are not required,
            // or when insert reports the number as new. A taken number discards the scale and
            // draws again.
            if (!scale || !how.ownLastOctet || octets.insert(LastOctet(scale->Address())).second) break;
            scale.reset();
        }
        // A null scale means that StartUdp failed or that all 200 draws hit last numbers already
        // taken.
        if (!scale) throw std::runtime_error("a simulated scale could not start");
        // The bench never reads the scales' journals; a real scale keeps none.
        scale->KeepJournal(false);
        // A serial number of its own, as every real scale has: the driver holds a scale
        // for a whole load by its serial number, and scales sharing one would load one
        // after the other. Made of the scale's address, which no other scale has.
        sim::NetworkConfig network = scale->Network();
        const uint32_t own = (static_cast<uint32_t>(network.ip[1]) << 16 |
                              static_cast<uint32_t>(network.ip[2]) << 8 | network.ip[3]) %
                             100000000u;
        // Nine bytes hold eight digits and the terminating zero.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08u", own);
        network.serialNumber = digits;
        scale->SetNetwork(network);
        scale->SetReplyDelay(how.replyDelayMs);
        scales.push_back(std::move(scale));
    }
    return scales;
}

std::string GoodsFileText(int goods) {
    std::string text;
    text.reserve(static_cast<size_t>(goods) * 40);
    for (int n = 1; n <= goods; ++n) {
        std::string name = "Goods " + std::to_string(n);
        // For n = 10 the line is "10,Goods 10" followed by 28 x's, then ",11.20". The price part
        // 10 + n % 90 always has two digits.
        if (n % 10 == 0) name.resize(36, 'x');  // the longest name the record itself holds
        text += std::to_string(n) + "," + name + "," + std::to_string(n % 900 + 1) + "." +
                std::to_string(10 + n % 90) + "\r\n";
    }
    return text;
}

std::string DaemonSettingsText(int workers, const std::vector<std::unique_ptr<sim::ScaleSimulator>>& scales) {
    // The field positions 1 to 3 match the column order that GoodsFileText writes: number, name,
    // price.
    std::string text = "[GlobalSettings]\r\nImportInterval=1\r\nSendThreadsCount=" + std::to_string(workers) +
                       "\r\nMaxLogLevelEvent=5\r\n[ListScales]\r\n";
    for (size_t i = 0; i < scales.size(); ++i)
        text += "Scale" + std::to_string(i + 1) + "=" + scales[i]->Address() + "\r\n";
    text += "[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\nFieldPrice_Pos=3\r\n";
    return text;
}

DaemonHome::DaemonHome(const std::string& settings) {
    std::string pattern = (fs::temp_directory_path() / "zemta-bench-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so path_ names a folder that
    // did not exist before.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a home folder");
    path_ = pattern;
    fs::create_directories(Import());
    fs::create_directories(Query());
    // The temporary stream writes the settings and closes at the end of the statement. A failed
    // write is not reported.
    std::ofstream(path_ / "ZemtaService.ini", std::ios::binary) << settings;
}

DaemonHome::~DaemonHome() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
    fs::remove_all(path_, ignored);
}

void DaemonHome::Drop(const std::string& name, const std::string& bytes) const {
    // The partial file sits in the home rather than in Import, so the daemon's import never sees
    // it half written. The rename then makes it appear whole under its real name.
    const fs::path temp = path_ / ("." + name + ".part");
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary);
        out << bytes;
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, Import() / name);
}

size_t DaemonHome::JobFiles() const {
    size_t n = 0;
    std::error_code error;
    // An error while opening or advancing the iterator ends the loop, and the count found so far
    // is returned. Only entries whose extension is exactly .cmd are counted.
    for (fs::directory_iterator it(Query(), error), end; !error && it != end; it.increment(error))
        n += it->path().extension() == ".cmd";
    return n;
}

size_t StoredGoodsCount(sim::ScaleSimulator& scale) {
    return sim::StoredGoods(scale.Memory()).size();
}

InProcessDaemon::InProcessDaemon(const DaemonHome& home, std::optional<TWorkerTimings> timings)
    : service_(settings_, home.Path().string(), testutil::FreeServiceAddress()) {
    TWorkerEnv steps;
    // A default TWorkerEnv keeps the daemon's own timings.
    if (timings) steps.Timings = *timings;
    InstallJobProcessing(service_, steps);
    // The loop thread starts only when ServiceStart succeeds. Otherwise loop_ stays unjoinable, so
    // Started() is false and Stop does nothing.
    if (service_.ServiceStart()) loop_ = std::thread([this] { service_.ServiceExecute(); });
}

InProcessDaemon::~InProcessDaemon() {
    Stop();
}

void InProcessDaemon::Stop() {
    // After a join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit Stop, returns here.
    if (!loop_.joinable()) return;
    service_.RequestStop();
    loop_.join();
}

MScaleState InProcessDaemon::StateOf(const std::string& address) const {
    // The loop walks a copy, so it reads one snapshot while the workers go on updating. The first
    // entry with a matching IP wins.
    for (const MScaleState& state : settings_.ScaleStatesCopy())
        if (state.IP == address) return state;
    return {};
}

}  // namespace bench

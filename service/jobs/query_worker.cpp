#include "service/jobs/query_worker.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "common/service_utils.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/jobs/import_scan.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_kinds.h"
#include "service/jobs/job_senders.h"
#include "service/service_driver.h"

namespace fs = std::filesystem;

namespace {

// Log lines and journal lines of all workers go out one at a time.
std::mutex& RelayMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string WithExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

std::string Ansi(const std::string& utf8) {
    return text::Utf8ToCp1251(utf8);
}

bool AppendLine(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // One write of the whole line: appenders and a crash never leave half of it.
    ssize_t n;
    do n = write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    bool ok = n == ssize_t(line.size());
    return close(fd) == 0 && ok;
}

std::string FolderOf(const std::string& path) {
    return path.empty() ? path : (path.back() == '/' ? path : path + "/");
}

}  // namespace

std::string JournalLine(double timeDate, bool csv, const std::string& address, int commandNo, int state,
                        const std::string& givenFileName, const std::string& heldBy) {
    // The name comes from whoever dropped or uploaded the file: a line break in it
    // would start a journal line of its own, one a reader takes for a load.
    std::string originalFileName = givenFileName;
    for (char& c : originalFileName)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (csv)
        return text::FormatDateDMY(timeDate) + "," + text::FormatTimeHNS(timeDate) + "," + address + "," +
               std::to_string(state) + "," + originalFileName;
    std::string operation = JournalOperationName(commandNo);
    if (operation.size() < 11) operation.append(11 - operation.size(), ' ');
    size_t slash = originalFileName.find_last_of('\\');
    std::string file = slash == std::string::npos ? originalFileName : originalFileName.substr(slash + 1);
    // The holder's line comes from whoever took the lock: no line break, and no "=" that
    // a reader could take for the start of a field.
    std::string held;
    if (!heldBy.empty()) {
        held = " Held=" + heldBy;
        for (size_t i = 6; i < held.size(); ++i)
            if (static_cast<unsigned char>(held[i]) < 0x20 || held[i] == 0x7F || held[i] == '=')
                held[i] = '?';
    }
    return text::FormatDateTimeDMYHNS(timeDate) + " IP=" + address + " Operation=" + operation +
           " Status=" + std::to_string(state) + held + " File=" + file;
}

namespace {

// A name made of text a command file gives: no folder, no control character, and
// short enough for the file system with what is added to it.
std::string FileNamePart(const std::string& ansi) {
    std::string part = text::Cp1251ToUtf8(ansi);
    const size_t slash = part.find_last_of("/\\");
    if (slash != std::string::npos) part.erase(0, slash + 1);
    for (char& ch : part)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '_';
    if (part == "." || part == "..") part.clear();
    if (part.size() > 120) part.resize(120);
    // A cut in the middle of a character leaves no half of it.
    while (!part.empty() && (static_cast<unsigned char>(part.back()) & 0xC0) == 0x80) part.pop_back();
    if (!part.empty() && static_cast<unsigned char>(part.back()) >= 0xC0) part.pop_back();
    return part;
}

// source as folder/name exactly, never replacing a file there: a second name of
// the same file where the file system allows it, else a copy. EEXIST when the name
// is taken.
int PlaceUnder(const std::string& source, const fs::path& target, bool link_) {
    if (link_) {
        if (link(source.c_str(), target.c_str()) == 0) return 0;
        if (errno == EEXIST || errno == ENOENT) return errno;
    }
    std::string temp = GetUniqueTempName(target.parent_path().string());
    if (temp.empty()) return EIO;
    temp = WithExtension(temp, ".part");
    int result = 0;
    if (!CopyFileOverwrite(source, temp))
        result = EIO;
    else if (link(temp.c_str(), target.c_str()) != 0)
        result = errno;
    std::error_code ignored;
    fs::remove(temp, ignored);
    return result;
}

}  // namespace

std::string KeepJobInFolder(const std::string& commandFile, const std::string& dataFile,
                            const std::string& folder, const std::string& originalName,
                            const std::string& scale) {
    std::string name = FileNamePart(originalName);
    if (name.empty()) name = fs::path(commandFile).stem().string();
    const std::string address = FileNamePart(scale);
    if (!address.empty()) name += "@" + address;
    std::error_code error;
    const bool hasData = fs::is_regular_file(dataFile, error);
    for (int n = 0; n < 1000; ++n) {
        const std::string base = n == 0 ? name : name + "-" + std::to_string(n);
        const fs::path dat = fs::path(folder) / (base + ".dat"), cmd = fs::path(folder) / (base + ".cmd");
        // The data is the same bytes for every scale of the job: one more name of
        // it costs no room. The command file is a copy, written when the job ends
        // here, so its time says when.
        if (hasData) {
            const int placed = PlaceUnder(dataFile, dat, true);
            if (placed == EEXIST) continue;
            if (placed != 0) return {};
        }
        const int placed = PlaceUnder(commandFile, cmd, false);
        if (placed == 0) return base;
        if (hasData) fs::remove(dat, error);
        if (placed != EEXIST) return {};
    }
    return {};
}

// ----- TScaleWorkThread -----

TScaleWorkThread::TScaleWorkThread(TWorkerEnv env) : env_(std::move(env)) {
    if (!env_.CreateDriver) env_.CreateDriver = CreateServiceDriver;
    if (!env_.Load) env_.Load = LoadCommandData;
    if (!env_.Send) env_.Send = SendCommandData;
    // The thread exists from the start, so its number is known to the
    // timers' jitter and the log prefix; it runs Execute only once resumed.
    thread_ = std::thread([this] { Body(); });
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return handle_ != 0; });
    }
    try {
        driver_ = env_.CreateDriver();
    } catch (const std::exception& e) {
        driver_ = com::OleObject();
        Log(e.what(), 5);
    }
    Log("Started.", 2);
}

TScaleWorkThread::~TScaleWorkThread() {
    Terminate();
    Join();
}

void TScaleWorkThread::Body() {
    {
        std::lock_guard lock(mutex_);
        handle_ = static_cast<unsigned long>(syscall(SYS_gettid));
    }
    wake_.notify_all();
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return resumed_ || terminated_; });
        if (!resumed_) return;
    }
    try {
        Execute();
    } catch (const std::exception& e) {
        Log(std::string("Execute: ") + e.what(), 5);
    }
}

void TScaleWorkThread::Resume() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    wake_.notify_all();
}

void TScaleWorkThread::Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    wake_.notify_all();
}

void TScaleWorkThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TScaleWorkThread::Sleep(uint32_t ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return bool(terminated_); });
}

void TScaleWorkThread::Log(const std::string& text, int level) {
    if (!env_.OnLog) return;
    std::lock_guard lock(RelayMutex());
    try {
        env_.OnLog("ThreadWork (" + std::to_string(handle_) + "): " + text, level);
    } catch (...) {
        // A sink that fails loses the line, not the job.
    }
}

std::string TScaleWorkThread::DriverAddress() const {
    return text::Utf16ToCp1251(driver_.Get("IPAddress").ToText());
}

void TScaleWorkThread::WriteJournal() {
    MServiceValues values = env_.Settings->Copy();
    if (!values.EnableJournals) return;
    try {
        std::string address = DriverAddress();
        bool csv = values.ImportExtraFormat == 2;
        double now = text::Now();
        std::string line =
            JournalLine(now, csv, address, commandNo_, state_, originalFileName_, heldBy_) + "\r\n";
        std::string folder = FolderOf(values.JournalsPath);
        CreateOwnerOnlyFolders(values.JournalsPath);
        // The daily file is named by the date with hyphens for its dots.
        std::string name = kCsvJournalFileName;
        if (!csv) {
            name = text::FormatDateDMY(now);
            std::replace(name.begin(), name.end(), '.', '-');
            name += ".log";
        }
        std::string path = folder + name;
        bool ok;
        {
            std::lock_guard lock(RelayMutex());
            ok = AppendLine(path, line);
        }
        if (!ok) Log("Journal <" + Ansi(path) + ">: " + std::strerror(errno), 5);
    } catch (const std::exception& e) {
        Log(e.what(), 5);
    }
}

void TScaleWorkThread::SetScaleState(int value) {
    state_ = value;
    std::string address = DriverAddress();
    bool found = false;
    {
        std::lock_guard lock(env_.Settings->ScaleStatesLock);
        for (MScaleState& entry : env_.Settings->ScaleStates) {
            if (entry.IP != address) continue;
            entry.State = value;
            entry.CommandNo = commandNo_;
            entry.StateTime = text::Now();
            found = true;
            break;
        }
    }
    if (found) Log("Set scale state: ip=" + address + " state=" + std::to_string(value), 1);
}

// ----- TWorkQueryFilesThread -----

std::unique_ptr<TWorkQueryFilesThread> TWorkQueryFilesThread::Create(TWorkerEnv env) {
    std::unique_ptr<TWorkQueryFilesThread> worker(new TWorkQueryFilesThread(std::move(env)));
    worker->Resume();
    return worker;
}

TWorkQueryFilesThread::TWorkQueryFilesThread(TWorkerEnv env) : TScaleWorkThread(std::move(env)) {
    TTimerHub& timers = *env_.Timers;
    // Made switched off and switched on once their ids are stored: the hub's thread
    // may fire a timer at once, and its event uses the id.
    timerScan_ = timers.Add(
        ScanInterval(), [this] { OnTimerScan(); }, false);
    timerRetry_ = timers.Add(
        RetryInterval(), [this] { OnTimerRetry(); }, false);
    timerRetryWork_ = timers.Add(
        RetryInterval(), [this] { OnTimerRetryWork(); }, false);
    for (auto id : {timerScan_, timerRetry_, timerRetryWork_}) timers.SetEnabled(id, true);
}

TWorkQueryFilesThread::~TWorkQueryFilesThread() {
    Terminate();
    Join();
    // What this worker parked is forgotten with it: the workers that follow
    // (after the host has removed the locks) load such a job from the start.
    {
        std::lock_guard lock(env_.Shared->CriticalFind);
        std::erase_if(env_.Shared->Parked, [&](const auto& entry) { return entry.second.Owner == Handle(); });
    }
    env_.Timers->Remove(timerScan_);
    env_.Timers->Remove(timerRetry_);
    env_.Timers->Remove(timerRetryWork_);
}

uint32_t TWorkQueryFilesThread::ScanInterval() const {
    return env_.Timings.ScanMs + env_.Timings.JitterStepMs * uint32_t(Handle() % 1000);
}

uint32_t TWorkQueryFilesThread::RetryInterval() const {
    return env_.Timings.RetryMs + env_.Timings.JitterStepMs * uint32_t(Handle() % 1000);
}

uint32_t TWorkQueryFilesThread::ShortDelay() const {
    return 10 + uint32_t(Handle() % 10);
}

void TWorkQueryFilesThread::OnTimerScan() {
    scanRequested_ = true;
    env_.Timers->SetEnabled(timerScan_, false);
    // After the short look that follows a parked job, the usual period again.
    if (env_.Timers->Interval(timerScan_) != ScanInterval())
        env_.Timers->SetInterval(timerScan_, ScanInterval());
    Log("OnTimerScan file scan fired.", 0);
}

void TWorkQueryFilesThread::OnTimerRetry() {
    scanRequested_ = true;
    env_.Timers->SetEnabled(timerRetry_, false);
    env_.Timers->SetInterval(timerRetry_, RetryInterval());
    Log("OnTimerRetry file scan fired.", 0);
}

void TWorkQueryFilesThread::OnTimerRetryWork() {
    workReady_ = true;
    env_.Timers->SetEnabled(timerRetryWork_, false);
    env_.Timers->SetInterval(timerRetryWork_, RetryInterval());
    Log("OnTimerRetryWork fired.", 0);
}

void TWorkQueryFilesThread::Execute() {
    TTimerHub& timers = *env_.Timers;
    timers.SetEnabled(timerScan_, true);
    timers.SetEnabled(timerRetry_, false);
    timers.SetEnabled(timerRetryWork_, false);
    jobTaken_ = jobFinished_ = false;
    retryRequested_ = scanRequested_ = retryPending_ = false;
    workReady_ = true;
    job_.Data.reset();
    commandNo_ = -1;
    Log("Scan interval = " + std::to_string(timers.Interval(timerScan_)), 0);
    Log("Retry interval = " + std::to_string(timers.Interval(timerRetry_)), 0);
    Log("Execute start.", 1);

    while (true) {
        Outcome outcome = Outcome::Next;
        if (!jobTaken_ && scanRequested_) {
            try {
                StepScan();
            } catch (const std::exception& e) {
                Log(e.what(), 5);
                // No worker may stop looking for jobs for good.
                if (!jobTaken_) timers.SetEnabled(timerScan_, true);
            }
        }
        if (jobTaken_ && workReady_) {
            try {
                outcome = StepWork();
            } catch (const std::exception& e) {
                Log(e.what(), 5);  // the step runs again in the next pass
            }
        }
        if (outcome == Outcome::Leave) break;
        if (outcome == Outcome::Next && jobFinished_) {
            try {
                StepFinish();
            } catch (const std::exception& e) {
                Log(e.what(), 5);
                timers.SetEnabled(timerScan_, true);
            }
        }
        if (outcome == Outcome::Next) Sleep(env_.Timings.PassMs);
        if (Terminated()) break;
    }
    Log("Execute end.", 1);
}

int TQueryShared::ParkedCount() {
    std::lock_guard lock(CriticalFind);
    return static_cast<int>(Parked.size());
}

bool TScaleWorkThread::RetryPending() const {
    std::lock_guard lock(env_.Shared->CriticalFind);
    for (const auto& [name, parked] : env_.Shared->Parked)
        if (parked.Owner == Handle()) return true;
    return false;
}

void TWorkQueryFilesThread::StepScan() {
    scanRequested_ = false;
    commandFileName_.clear();
    retryTaken_ = false;
    heldRetries_ = 0;
    std::string queryPath = env_.Settings->Copy().QueryPath;
    Log("Enter critical section <CriticalFind>.", 0);
    Log("Find path: " + Ansi(queryPath), 0);
    int code = 0;
    {
        std::lock_guard lock(env_.Shared->CriticalFind);
        try {
            Log("Search command files.", 0);
            std::error_code error;
            std::vector<std::string> names;
            for (fs::directory_iterator it(queryPath, error), end; !error && it != end; it.increment(error)) {
                std::string name = it->path().filename().string();
                if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cmd") == 0)
                    names.push_back(name);
            }
            code = error ? 3 : 2;  // path not found; no matching file
            // Job names grow with the time the import scan wrote them, so this is the
            // order the files were taken in: a scale's jobs are applied in that order.
            std::sort(names.begin(), names.end());
            TQueryShared& shared = *env_.Shared;
            std::map<std::string, std::string> scaleOf;
            std::map<std::string, TParkedJob> parked;
            for (const std::string& name : names) {
                std::string commandFile = (fs::path(queryPath) / name).string();
                auto known = shared.ScaleOf.find(name);
                std::string ip =
                    known != shared.ScaleOf.end()
                        ? known->second
                        : ini::TMemIniFile(commandFile).ReadString("ServiceCommand", "Scale", "");
                scaleOf[name] = ip;
                if (auto p = shared.Parked.find(commandFile); p != shared.Parked.end()) parked.insert(*p);
            }
            // What the folder no longer holds (finished, deleted) is forgotten.
            shared.ScaleOf = std::move(scaleOf);
            shared.Parked = std::move(parked);
            const auto now = std::chrono::steady_clock::now();
            std::set<std::string> scalesSeen;
            for (const std::string& name : names) {
                // Only a scale's earliest job may go: a later one never overtakes it,
                // not even while the earlier one waits for its retry.
                if (!scalesSeen.insert(text::LowerCase(shared.ScaleOf[name])).second) continue;
                code = 18;  // command files, but none free
                std::string commandFile = (fs::path(queryPath) / name).string();
                std::string lockFile = WithExtension(commandFile, ".lck");
                auto waiting = shared.Parked.find(commandFile);
                if (waiting != shared.Parked.end() && waiting->second.Due > now) continue;
                // A parked job keeps its lock while it waits; the worker that sends it
                // again makes the lock its own.
                int flags =
                    O_WRONLY | O_CREAT | O_CLOEXEC | (waiting != shared.Parked.end() ? O_TRUNC : O_EXCL);
                int fd = open(lockFile.c_str(), flags, 0600);
                if (fd < 0 && errno == EEXIST) continue;
                if (fd < 0) {
                    Log("Lock command file " + Ansi(name) + " failed: " + std::strerror(errno) + ".", 5);
                    continue;
                }
                // The listing may still show a job that its worker finished and
                // deleted a moment ago (its lock went last); such a name is no job.
                if (!fs::exists(commandFile, error)) {
                    close(fd);
                    fs::remove(lockFile, error);
                    error.clear();
                    continue;
                }
                Log("Lock command file " + Ansi(name) + ".", 1);
                std::string content = "TWorkQueryFilesThread " + std::to_string(Handle()) + "\n";
                ssize_t written = write(fd, content.data(), content.size());
                close(fd);
                (void)written;  // the lock is the file's existence; the text is for people
                if (waiting != shared.Parked.end()) {
                    retryTaken_ = true;
                    heldRetries_ = waiting->second.HeldRetries;
                    shared.Parked.erase(waiting);
                }
                commandFileName_ = commandFile;
                jobTaken_ = true;
                code = 0;
                break;
            }
            env_.Timers->SetEnabled(timerScan_, !jobTaken_);
            Log("Search end. Return code: " + std::to_string(code), 0);
        } catch (...) {
            Log("Leave critical section <CriticalFind>.", 0);
            throw;
        }
    }
    Log("Leave critical section <CriticalFind>.", 0);
}

bool TWorkQueryFilesThread::InScaleList(const std::string& ip) const {
    const std::string wanted = text::Trim(ip);
    if (wanted.empty()) return false;
    for (const MScaleState& scale : env_.Settings->ScaleStatesCopy())
        if (strcasecmp(text::Trim(scale.IP).c_str(), wanted.c_str()) == 0) return true;
    return false;
}

bool TWorkQueryFilesThread::IsBlocked(const std::string& ip) const {
    for (const std::string& entry : env_.Shared->BlockedIPList)
        if (strcasecmp(entry.c_str(), ip.c_str()) == 0) return true;
    return false;
}

void TWorkQueryFilesThread::LogBlockedList() {
    const auto& list = env_.Shared->BlockedIPList;
    for (size_t i = 0; i < list.size(); ++i) Log("Item " + std::to_string(i) + " = " + list[i], 0);
}

void TWorkQueryFilesThread::Block(const std::string& ip) {
    env_.Shared->BlockedIPList.push_back(ip);
    Log("<" + ip + "> blocked.", 0);
    LogBlockedList();
}

void TWorkQueryFilesThread::Unblock(const std::string& ip) {
    Log("Enter critical section <WorkIPList>.", 0);
    {
        std::lock_guard lock(env_.Shared->WorkIPList);
        auto& list = env_.Shared->BlockedIPList;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (strcasecmp(it->c_str(), ip.c_str()) == 0) {
                list.erase(it);
                break;
            }
        Log("<" + ip + "> unblocked.", 0);
        LogBlockedList();
    }
    Log("Leave critical section <WorkIPList>.", 0);
}

void TWorkQueryFilesThread::CopyToFolder(const char* folder) {
    std::string target = (fs::path(env_.Settings->Copy().QueryPath) / folder).string();
    CreateOwnerOnlyFolders(target);
    const std::string kept = KeepJobInFolder(commandFileName_, dataFileName_, target, originalFileName_, ip_);
    if (kept.empty())
        Log("<" + ip_ + "> The job could not be kept in " + folder + ".", 5);
    else
        Log("<" + ip_ + "> The job is kept in " + folder + " as <" + text::Utf8ToCp1251(kept) + ">.", 1);
}

TWorkQueryFilesThread::TScaleBlock::TScaleBlock(TWorkQueryFilesThread& worker, std::string ip)
    : worker_(worker), ip_(std::move(ip)) {
    worker_.Log("Enter critical section <WorkIPList>.", 0);
    {
        std::lock_guard lock(worker_.env_.Shared->WorkIPList);
        held_ = !worker_.IsBlocked(ip_);
        if (held_)
            worker_.Block(ip_);
        else
            worker_.Log("No set block <" + ip_ + ">.", 0);
    }
    worker_.Log("Leave critical section <WorkIPList>.", 0);
}

TWorkQueryFilesThread::TScaleBlock::~TScaleBlock() {
    if (held_) worker_.Unblock(ip_);
}

TWorkQueryFilesThread::Outcome TWorkQueryFilesThread::StepWork() {
    ini::TMemIniFile command(commandFileName_);
    ip_ = command.ReadString("ServiceCommand", "Scale", "");
    if (!InScaleList(ip_)) {
        // Only the import scan makes jobs, each for a scale of the list: a job file for any
        // other address was put into the folder by someone else, and nothing of it is sent.
        dataFileName_ = WithExtension(commandFileName_, ".dat");
        originalFileName_ = command.ReadString("ServiceCommand", "OriginalFileName", "");
        CopyToFolder("Bad");
        Log("<" + ip_ + "> Job for an address that is not in the scale list: nothing sent. Moved to Bad.", 5);
        jobFinished_ = true;
        jobTaken_ = false;
        return Outcome::Next;
    }
    TScaleBlock block(*this, ip_);
    if (!block.Held()) {
        workReady_ = false;
        env_.Timers->SetEnabled(timerRetryWork_, true);
        env_.Timers->SetInterval(timerRetryWork_, ShortDelay());
        return Outcome::Restart;
    }

    Outcome outcome = Outcome::Next;
    driver_.Put("IPAddress", com::Variant(text::Cp1251ToUtf16(ip_)));
    SetScaleState(lsWorkBegun);
    Log("Work with scale " + ip_ + ".", 1);
    driver_.Call("GetScaleSerialNumber");
    const int linkError = driver_.Get("LastError").ToInt();
    Log("<" + ip_ + "> Serial number: " + text::Utf16ToCp1251(driver_.Get("SerialNumber").ToText()) +
            ". Version: " + text::Utf16ToCp1251(driver_.Get("ScaleVersion").ToText()),
        1);
    Log("<" + ip_ + "> Error state: <" + std::to_string(linkError) +
            ">. Text: " + DriverErrorMessage(driver_) + ".",
        1);

    commandNo_ = text::StrToIntDef(command.ReadString("ServiceCommand", "CommandNo", ""), -1);
    int fontNumber = text::StrToIntDef(command.ReadString("ServiceCommand", "FontNumber", ""), -1);
    dataFileName_ = WithExtension(commandFileName_, ".dat");
    originalFileName_ = command.ReadString("ServiceCommand", "OriginalFileName", "");

    job_ = TJobContext{};
    job_.Driver = &driver_;
    job_.Settings = env_.Settings->Copy();
    job_.CommandNo = commandNo_;
    job_.FontNumber = fontNumber;
    job_.DataFileName = dataFileName_;
    job_.OriginalFileName = originalFileName_;
    job_.Log = [this](int level, const std::string& text) { Log(text, level); };
    job_.SetScaleState = [this](int state) { SetScaleState(state); };
    job_.Terminated = [this] { return Terminated(); };

    bool loaded = false;
    const bool retry = retryTaken_;
    if (retryTaken_) {
        // A waiting job kept nothing: its file is read again.
        Log("<" + ip_ + "> Retry send PLU data.", 4);
        retryTaken_ = false;
    }
    // The file is checked on the job's first attempt whatever the link, so a file no
    // scale could take is refused at once rather than waiting for a retry every ten
    // minutes. A retry for a scale that still does not answer reads nothing: a large
    // file for switched-off scales would otherwise hold a worker per scale for the
    // whole check each time, only to wait again.
    const bool linkLost = JobKindOf(commandNo_) != nullptr && IsTransferFailure(linkError);
    if (!linkLost || !retry) loaded = JobKindOf(commandNo_) != nullptr && env_.Load(job_);
    // Sending the same data again would only be refused again (and a goods job would
    // clear the scale each time).
    auto refuse = [&] {
        // Logged before the journal line, so that whoever follows both knows the
        // reason when the attempt's end appears.
        CopyToFolder("Bad");
        Log("<" + ip_ + "> Job refused by " + (job_.RefusedByScale ? "the scale" : "the daemon") + ": " +
                job_.RefusalReason + ". Moved to Bad.",
            5);
        WriteJournal();
        jobFinished_ = true;
    };
    if (linkLost && (loaded || retry)) {
        SetScaleState(lsDriverError);
        Log("<" + ip_ + "> Error transfer.", 5);
        WriteJournal();
        Park();
    } else if (loaded) {
        if (env_.Send(job_)) {
            Log("<" + ip_ + "> Transfer success.", 1);
            WriteJournal();
            jobFinished_ = true;
        } else if (Terminated()) {
            outcome = Outcome::Leave;  // the job's files stay for the next start
        } else if (job_.Refused) {
            refuse();
        } else {
            Log("<" + ip_ + "> Error transfer.", 5);
            heldBy_ = job_.HeldBy;
            WriteJournal();
            heldBy_.clear();
            Park(!job_.HeldBy.empty());
        }
    } else if (job_.Refused) {
        refuse();
    } else {
        CopyToFolder("Bad");
        // The load step's reason, when it gave one: the file, the line, the key and its value.
        Log("<" + ip_ + "> Error load file. No or bad data in input file." +
                (job_.RefusalReason.empty() ? std::string() : " " + job_.RefusalReason + "."),
            5);
        WriteJournal();
        jobFinished_ = true;
    }
    if (outcome != Outcome::Leave) jobTaken_ = false;
    return outcome;
}

void TWorkQueryFilesThread::Park(bool scaleHeld) {
    TParkedJob parked;
    parked.Owner = Handle();
    const bool soon = scaleHeld && heldRetries_ < env_.Timings.HeldRetries;
    parked.HeldRetries = soon ? heldRetries_ + 1 : 0;
    const uint32_t delay = soon ? env_.Timings.HeldRetryMs : RetryInterval();
    parked.Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(TTimerHub::Scaled(delay));
    {
        std::lock_guard lock(env_.Shared->CriticalFind);
        env_.Shared->Parked[commandFileName_] = std::move(parked);
    }
    job_.Data.reset();
    // The retry timer makes this worker look again when the job is due; until
    // then it takes other scales' jobs.
    env_.Timers->SetEnabled(timerRetry_, false);
    env_.Timers->SetInterval(timerRetry_, soon ? delay : RetryInterval());
    env_.Timers->SetEnabled(timerRetry_, true);
    env_.Timers->SetInterval(timerScan_, ShortDelay());
    env_.Timers->SetEnabled(timerScan_, true);
    if (soon)
        Log("<" + ip_ + "> The scale was held by another program: tried again in " +
                std::to_string(TTimerHub::Scaled(delay)) + " ms (" + std::to_string(parked.HeldRetries) +
                " of " + std::to_string(env_.Timings.HeldRetries) + ").",
            4);
    else
        Log("<" + ip_ + "> Retry timer started.", 4);
}

void TWorkQueryFilesThread::StepFinish() {
    if (env_.Settings->Copy().EnableQueryArchive) CopyToFolder("Archive");
    jobFinished_ = false;
    Log("<" + DriverAddress() + "> Delete work files.", 1);
    std::error_code ignored;
    fs::remove(commandFileName_, ignored);
    fs::remove(dataFileName_, ignored);
    fs::remove(WithExtension(commandFileName_, ".lck"), ignored);
    job_.Data.reset();
    env_.Timers->SetEnabled(timerScan_, true);
}

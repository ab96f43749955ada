#include "service/jobs/kept_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// An upload claims this much beyond what it needs at once, so the folders are
// walked once a mebibyte, not once a line.
constexpr uint64_t kClaimStep = 1u << 20;

using FileId = std::pair<dev_t, ino_t>;

// A refused job in Bad: its names (a ".cmd" and a ".dat" of one base name, or a
// file moved there alone) and when it was refused.
struct RefusedJob {
    std::string base;
    int64_t time = 0;
    std::vector<std::pair<std::string, FileId>> names;
};

struct FolderWalk {
    struct File {
        uint64_t size = 0;
        int names = 0;
    };
    std::map<FileId, File> files;
    uint64_t bytes = 0;
    std::map<std::string, RefusedJob> refused;

    // The regular files directly in folder; links and folders are none of what is kept.
    void Add(const std::string& folder, bool bad) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            const FileId id{st.st_dev, st.st_ino};
            File& file = files[id];
            if (file.names++ == 0) {
                file.size = static_cast<uint64_t>(st.st_size);
                bytes += file.size;
            }
            if (!bad) continue;
            const std::string name = entry->d_name;
            const std::string extension = fs::path(name).extension().string();
            const bool pair = extension == ".cmd" || extension == ".dat";
            const std::string base = pair ? name.substr(0, name.size() - extension.size()) : name;
            RefusedJob& job = refused[base];
            job.base = base;
            const int64_t time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            // The command file is written afresh when the job is refused; its data
            // keeps the time it was dropped with.
            if (job.names.empty() || extension == ".cmd") job.time = time;
            job.names.emplace_back((fs::path(folder) / name).string(), id);
        }
        closedir(dir);
    }
};

FolderWalk Walk(const MServiceValues& values) {
    FolderWalk walk;
    walk.Add(values.ImportPath, false);
    walk.Add(values.QueryPath, false);
    // Uploads on their way: what they wrote so far is there until renamed into Import.
    walk.Add((fs::path(values.QueryPath) / "Upload").string(), false);
    walk.Add((fs::path(values.QueryPath) / "Bad").string(), true);
    return walk;
}

}  // namespace

TKeptData::TKeptData(MServiceSettings& settings, LogFn log) : settings_(settings), log_(std::move(log)) {}

TKeptData::TClaim::TClaim(TKeptData& kept) : kept_(kept) {
    std::lock_guard lock(kept_.mutex_);
    id_ = kept_.nextId_++;
    kept_.claims_[id_] = Claimed{};
}

TKeptData::TClaim::~TClaim() {
    std::lock_guard lock(kept_.mutex_);
    kept_.claims_.erase(id_);
}

bool TKeptData::TClaim::Grow(uint64_t written, uint64_t total, std::string& why) {
    std::lock_guard lock(kept_.mutex_);
    Claimed& mine = kept_.claims_[id_];
    mine.written = written;
    if (total <= mine.claimed) return true;
    const uint64_t bound = kept_.settings_.Copy().Limits.MaxKeptDataSize;
    // What this upload has written is on disk and counted there.
    mine.claimed = written;
    const uint64_t need = total - written;
    const uint64_t kept = kept_.MakeRoom(need, bound);
    if (kept + need > bound) {
        why = "the import folder, the jobs and the refused jobs hold " + std::to_string(kept) +
              " bytes, and this file needs " + std::to_string(need) + " more, beyond the " +
              std::to_string(bound) + " the daemon keeps (MaxKeptDataSize of section Limits)";
        return false;
    }
    mine.claimed = total + std::min(kClaimStep, bound - kept - need);
    return true;
}

uint64_t TKeptData::ClaimedUnwritten() const {
    uint64_t bytes = 0;
    for (const auto& [id, claim] : claims_)
        bytes += claim.claimed > claim.written ? claim.claimed - claim.written : 0;
    return bytes;
}

uint64_t TKeptData::MakeRoom(uint64_t need, uint64_t bound) {
    FolderWalk walk = Walk(settings_.Copy());
    uint64_t kept = walk.bytes + ClaimedUnwritten();
    if (kept + need <= bound) return kept;
    std::vector<RefusedJob*> oldest;
    for (auto& [base, job] : walk.refused) oldest.push_back(&job);
    std::sort(oldest.begin(), oldest.end(), [](const RefusedJob* a, const RefusedJob* b) {
        return a->time != b->time ? a->time < b->time : a->base < b->base;
    });
    for (RefusedJob* job : oldest) {
        if (kept + need <= bound) break;
        bool removed = false;
        for (const auto& [path, id] : job->names) {
            if (unlink(path.c_str()) != 0) continue;
            removed = true;
            FolderWalk::File& file = walk.files[id];
            // The data of a job for several scales is freed with its last name.
            if (--file.names == 0) kept -= std::min(kept, file.size);
        }
        if (removed && log_)
            log_("Query/Bad: refused job <" + text::Utf8ToCp1251(job->base) +
                     "> removed, the oldest refused first: the daemon keeps at most " +
                     std::to_string(bound) + " bytes (MaxKeptDataSize of section Limits).",
                 5);
    }
    return kept;
}

void TKeptData::TrimToBound() {
    std::lock_guard lock(mutex_);
    MakeRoom(0, settings_.Copy().Limits.MaxKeptDataSize);
}

uint64_t TKeptData::KeptBytes() {
    std::lock_guard lock(mutex_);
    return Walk(settings_.Copy()).bytes;
}

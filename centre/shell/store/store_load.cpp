#include "centre/shell/store/store_load.h"

#include <algorithm>

#include "centre/shell/store/config_store.h"

namespace centre {

// Lives on the reading thread: everything it keeps is its own until it is
// handed over under the mutex.
class StoreLoad::Watcher : public cfg::ParseWatcher {
  public:
    explicit Watcher(StoreLoad& load) : load_(load) {}

    void TopBegins(std::string_view name, const cfg::Node* node) override {
        if (name != "ScaleList" || listSeen_) return;
        listSeen_ = inList_ = true;
        count_ = StoredListCount(node);
        // The list's attributes (no children yet), so the count can be
        // checked against the entries at the end.
        head_ = node ? node->Clone() : std::make_unique<cfg::Node>(std::string(name));
        std::lock_guard lock(load_.mutex_);
        load_.count_ = count_;
        load_.countSeen_ = true;
        load_.changed_.notify_all();
    }

    void TopEnds(std::string_view name, const cfg::Node* node) override {
        if (inList_) {
            inList_ = false;
            complete_ = !broken_;
            Flush();
            return;
        }
        if (name != "Settings" || settingsSeen_) return;
        settingsSeen_ = true;
        std::unique_ptr<cfg::Node> copy = node ? node->Clone() : nullptr;
        std::lock_guard lock(load_.mutex_);
        load_.settings_ = std::move(copy);
        load_.settingsSeen_ = true;
        load_.changed_.notify_all();
    }

    void SecondEnds(std::string_view name, const cfg::Node* node) override {
        if (!inList_ || broken_) return;
        const int index = ScaleEntryIndex(name);
        // Other names and a second entry of a number are not part of the
        // list, as when it is read whole; the count does not limit it.
        if (index < 0 || index < next_) return;
        if (index > next_) {
            // An entry missing here may still come later: the list is then
            // taken from the whole document.
            broken_ = true;
            return;
        }
        batch_.push_back(StoredEntryRow(node, index));
        ++next_;
        if (batch_.size() >= (handed_ == 0 ? kFirstBatch : kBatch)) Flush();
    }

    bool KeepReading() override { return !load_.stop_; }

    void Flush() {
        if (batch_.empty()) return;
        handed_ += batch_.size();
        {
            std::lock_guard lock(load_.mutex_);
            if (load_.rows_.empty())
                load_.rows_ = std::move(batch_);
            else
                std::move(batch_.begin(), batch_.end(), std::back_inserter(load_.rows_));
        }
        batch_.clear();
        load_.Wake();
    }

    bool Complete() const { return listSeen_ ? complete_ : false; }
    // After a complete list: its count checked against the rows handed over
    // (an incomplete one is checked by the whole-document reading).
    std::string CountProblem(const std::string& path) const {
        return Complete() ? ListCountProblemOf(path, head_.get(), static_cast<size_t>(next_)) : std::string();
    }

  private:
    StoreLoad& load_;
    bool settingsSeen_ = false;
    bool listSeen_ = false, inList_ = false, broken_ = false, complete_ = false;
    int count_ = 0;
    int next_ = 0;
    size_t handed_ = 0;
    std::vector<ScaleRow> batch_;
    std::unique_ptr<cfg::Node> head_;
};

StoreLoad::StoreLoad(std::string path, std::function<void()> wake)
    : path_(std::move(path)), wake_(std::move(wake)) {
    // The stamp of the file as it is before the reading: if it is still the
    // same at the end, the document read is the file's.
    if (stat(path_.c_str(), &stamp_) != 0) stamp_ = {};
    thread_ = std::thread([this] { Run(); });
}

StoreLoad::~StoreLoad() {
    Stop();
}

void StoreLoad::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void StoreLoad::Wake() {
    if (!stop_ && wake_) wake_();
}

void StoreLoad::Run() {
    Watcher watcher(*this);
    cfg::Document doc;
    std::string error;
    const cfg::ParseResult result = doc.Load(path_, &error, &watcher);
    watcher.Flush();
    const std::string countProblem =
        result == cfg::ParseResult::Ok ? watcher.CountProblem(path_) : std::string();
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        countProblem_ = countProblem;
        result_ = result;
        error_ = error;
        rowsComplete_ = result == cfg::ParseResult::Ok && watcher.Complete();
        if (result == cfg::ParseResult::Ok) document_ = std::move(doc);
        changed_.notify_all();
    }
    Wake();
}

std::string StoreLoad::CountProblem() const {
    std::lock_guard lock(mutex_);
    return countProblem_;
}

std::unique_ptr<cfg::Node> StoreLoad::WaitSettings() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return settingsSeen_ || ended_; });
    return std::move(settings_);
}

int StoreLoad::WaitCount() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return countSeen_ || ended_; });
    return countSeen_ ? count_ : -1;
}

void StoreLoad::WaitEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
}

std::vector<ScaleRow> StoreLoad::TakeRows() {
    std::lock_guard lock(mutex_);
    std::vector<ScaleRow> rows = std::move(rows_);
    rows_.clear();
    return rows;
}

bool StoreLoad::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

cfg::ParseResult StoreLoad::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::string StoreLoad::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool StoreLoad::RowsComplete() const {
    std::lock_guard lock(mutex_);
    return rowsComplete_;
}

cfg::Document StoreLoad::TakeDocument() {
    std::lock_guard lock(mutex_);
    return std::move(document_);
}

}  // namespace centre

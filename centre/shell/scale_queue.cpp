#include "centre/shell/scale_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace centre {

namespace {

struct Line {
    uint64_t holder = 0;  // the ticket holding the turn, 0 when free
    QString busyWith;     // what the holder runs
    std::deque<uint64_t> waiting;
};

std::mutex queueLock;
std::condition_variable queueChanged;
std::map<QString, Line> lines;
uint64_t lastTicket = 0;

void Give(const QString& key, uint64_t ticket) {
    std::lock_guard guard(queueLock);
    const auto line = lines.find(key);
    if (line == lines.end() || line->second.holder != ticket) return;
    line->second.holder = 0;
    line->second.busyWith.clear();
    if (line->second.waiting.empty()) lines.erase(line);
    queueChanged.notify_all();
}

}  // namespace

ScaleQueue::Turn::~Turn() {
    Release();
}

ScaleQueue::Turn::Turn(Turn&& other) noexcept
    : key_(std::move(other.key_)), ticket_(std::exchange(other.ticket_, 0)), gaveUp_(other.gaveUp_) {}

ScaleQueue::Turn& ScaleQueue::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        Release();
        key_ = std::move(other.key_);
        ticket_ = std::exchange(other.ticket_, 0);
        gaveUp_ = other.gaveUp_;
    }
    return *this;
}

void ScaleQueue::Turn::Release() {
    if (ticket_ == 0) return;
    Give(key_, std::exchange(ticket_, 0));
}

QString ScaleQueue::Key(const QString& address) {
    return address.trimmed().toLower();
}

ScaleQueue::Turn ScaleQueue::Take(const QString& address, const QString& what, const Told& told,
                                  const GiveUp& giveUp) {
    Turn turn;
    const QString key = Key(address);
    if (key.isEmpty()) return turn;
    std::unique_lock guard(queueLock);
    Line& line = lines[key];
    const uint64_t ticket = ++lastTicket;
    line.waiting.push_back(ticket);
    bool toldOnce = false;
    // Asks giveUp without the queue's lock; true when the caller gave up, its place
    // then left.
    auto gaveUp = [&] {
        if (!giveUp) return false;
        guard.unlock();
        const bool gone = giveUp();
        guard.lock();
        if (!gone) return false;
        Line& left = lines[key];
        std::erase(left.waiting, ticket);
        if (left.holder == 0 && left.waiting.empty()) lines.erase(key);
        queueChanged.notify_all();
        turn.gaveUp_ = true;
        return true;
    };
    for (;;) {
        Line& now = lines[key];
        if (now.holder == 0 && now.waiting.front() == ticket) {
            // Asked once more before the turn is taken: a waiter whose window closed
            // while the turn ahead of it ended may not have woken in between, and
            // must not reach the scale now. The turn stays this ticket's meanwhile:
            // only the first waiter takes a free turn.
            if (gaveUp()) return turn;
            Line& mine = lines[key];
            mine.waiting.pop_front();
            mine.holder = ticket;
            mine.busyWith = what;
            turn.key_ = key;
            turn.ticket_ = ticket;
            return turn;
        }
        if (!toldOnce && told) {
            toldOnce = true;
            // What the one ahead runs; the holder when there is one, else the
            // first waiter is just about to take it.
            const QString busyWith = now.busyWith;
            guard.unlock();
            told(busyWith);
            guard.lock();
            continue;
        }
        if (giveUp) {
            if (gaveUp()) return turn;
            // Asked again when woken, and at least every second.
            queueChanged.wait_for(guard, std::chrono::seconds(1));
        } else {
            queueChanged.wait(guard);
        }
    }
}

void ScaleQueue::Wake() {
    std::lock_guard guard(queueLock);
    queueChanged.notify_all();
}

QString ScaleQueue::BusyWith(const QString& address) {
    std::lock_guard guard(queueLock);
    const auto line = lines.find(Key(address));
    return line == lines.end() ? QString() : line->second.busyWith;
}

int ScaleQueue::Waiting(const QString& address) {
    std::lock_guard guard(queueLock);
    const auto line = lines.find(Key(address));
    return line == lines.end() ? 0 : static_cast<int>(line->second.waiting.size());
}

QString ScaleQueue::WaitingText(const QString& address, const QString& busyWith) {
    return "Waiting for scale " + address + ": it is busy with " +
           (busyWith.isEmpty() ? QString("the work of another window") : "\"" + busyWith + "\"") +
           " in this program.";
}

}  // namespace centre

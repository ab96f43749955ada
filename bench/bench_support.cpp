#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/server.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

fs::path ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

int BoundLoopbackSocket(sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind on loopback failed");
    }
    return fd;
}

int callerCore = -1;
int peerCore = -1;

void PinCallingThread(int core) {
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin a thread to core " + std::to_string(core));
}

}  // namespace

void Placement::Init() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int core = 0; core < CPU_SETSIZE && peerCore < 0; ++core) {
        if (!CPU_ISSET(core, &allowed)) continue;
        if (callerCore < 0)
            callerCore = core;
        else
            peerCore = core;
    }
    if (peerCore < 0) peerCore = callerCore;
    PinCallingThread(callerCore);
}

std::string Placement::Describe() {
    if (callerCore < 0) return "wherever the scheduler puts each thread";
    if (callerCore == peerCore) return "core " + std::to_string(callerCore) + " (both ends)";
    return "caller on core " + std::to_string(callerCore) + ", peer on core " + std::to_string(peerCore);
}

Placement::PeerThreads::PeerThreads() {
    PinCallingThread(peerCore);
}

Placement::PeerThreads::~PeerThreads() {
    try {
        PinCallingThread(callerCore);
    } catch (const std::exception&) {
        // Pinned back once it could be pinned away: this does not fail.
    }
}

DriverInstallation::DriverInstallation() {
    std::string pattern = (fs::temp_directory_path() / "zemta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a private folder");
    dir_ = pattern;
    setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    const fs::path library = dir_ / "ZemtaDriver.so";
    fs::copy_file(ProgramFolder() / "ZemtaDriver.so", library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot load the driver: ") + dlerror());
    auto registerServer = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    if (registerServer == nullptr || registerServer() != com::S_OK)
        throw std::runtime_error("the driver did not register");
}

DriverInstallation::~DriverInstallation() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Exchanges made before the stopwatch starts.
constexpr int kBareWarmUp = 200;

double BareExchanges(int count, size_t replyLength) {
    sockaddr_in peerAddress{}, clientAddress{};
    const int peer = BoundLoopbackSocket(peerAddress);
    const int client = BoundLoopbackSocket(clientAddress);
    std::atomic<bool> stop{false};
    std::optional<Placement::PeerThreads> onPeerCore(std::in_place);
    std::thread echo([&] {
        std::vector<uint8_t> request(259), reply(replyLength, 0x02);
        timeval timeout{0, 100000};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        while (!stop) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(peer, request.data(), request.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            ::sendto(peer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    });

    onPeerCore.reset();

    std::vector<uint8_t> request(259, 0x0B), reply(259);
    auto exchange = [&] {
        ::sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peerAddress),
                 sizeof peerAddress);
        if (::recv(client, reply.data(), reply.size(), 0) != static_cast<ssize_t>(replyLength))
            throw std::runtime_error("the echo peer answered wrongly");
    };
    // The peer thread has just started: its first wake-ups and page faults are no part of
    // an exchange, and the driver's scale thread has long been past them.
    for (int i = 0; i < kBareWarmUp; ++i) exchange();
    Stopwatch watch;
    for (int i = 0; i < count; ++i) exchange();
    const double seconds = watch.Seconds();
    stop = true;
    echo.join();
    ::close(peer);
    ::close(client);
    return seconds;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks (a goods buffer, for one) are mapped apart from the heap proper.
    return info.uordblks + info.hblkhd;
}

void PrintRatio(const std::string& what, double driverSeconds, double bareSeconds, double target) {
    const double ratio = driverSeconds / bareSeconds;
    std::printf("  %-34s driver %.3f s, bare %.3f s, ratio %.2f (target at most %.2f)%s\n", what.c_str(),
                driverSeconds, bareSeconds, ratio, target, ratio <= target ? "" : "  MISSED");
}

}  // namespace bench

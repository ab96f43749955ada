/*
 * Tests io::SerialPort against a pseudo-terminal pair: the port opens the slave path while the
 * test reads and writes the master as the device on the other end of the line. The cases cover
 * COM-name mapping, raw transfer of every byte value, how Read behaves at its deadline and on
 * early arrival, baud rates reaching the line, a closed port's refusals with the exclusive mark,
 * and input flushing.
 */
#include "platform/io/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pseudo-terminal pair; the port under test opens the slave, the test plays the line's
// other end on the master.
struct Pty {
    // Both descriptors stay -1 unless openpty succeeds, and the destructor closes only
    // non-negative ones.
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        // openpty writes the slave's path here; if it fails, path stays empty and the port's Open
        // is expected to fail.
        char name[256] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads the output speed through the master; BaudRateReachesTheLine relies on it matching what
    // the port set on the slave.
    speed_t LineSpeed() const {
        termios settings{};
        tcgetattr(master, &settings);
        return cfgetospeed(&settings);
    }
    // Gathers bytes until count is reached or timeoutMs passes, so it can return fewer; a single
    // read takes up to 512 bytes and can overshoot count.
    std::vector<uint8_t> ReadMaster(size_t count, int timeoutMs) {
        std::vector<uint8_t> got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master, POLLIN, 0};
            // Polling in 20 ms slices re-checks the deadline at least that often; a timeout or
            // error just loops.
            if (poll(&entry, 1, 20) <= 0) continue;
            uint8_t buffer[512];
            ssize_t n = read(master, buffer, sizeof(buffer));
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

// COMn maps case-insensitively to /dev/ttyS(n-1), e.g. COM12 to ttyS11; a path is kept; COM0, a
// missing or non-digit number, another prefix or an empty name give an empty string.
TEST(SerialPort, DevicePathMapsComNamesAndKeepsPaths) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {{"COM1", "/dev/ttyS0"},
                 {"com3", "/dev/ttyS2"},
                 {"COM12", "/dev/ttyS11"},
                 {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                 {"COM0", ""},
                 {"COM", ""},
                 {"COMx", ""},
                 {"LPT1", ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(io::SerialPort::DevicePath(c.name), c.path) << c.name;
}

TEST(SerialPort, EveryByteValuePassesBothWaysUntranslated) {
    Pty pty;
    io::SerialPort port;
    ASSERT_TRUE(port.Open(pty.path, 9600)) << port.LastErrorText();
    // Raw mode matters: 0x03 would be an interrupt, 0x0D a line end, 0x11/0x13 flow control.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);

    // All 256 values in one write, expected unchanged on the master within 2 s.
    ASSERT_TRUE(port.Write(all.data(), all.size())) << port.LastErrorText();
    EXPECT_EQ(pty.ReadMaster(256, 2000), all);

    // Then the reverse direction, master to port.
    ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
    std::vector<uint8_t> got(256);
    ASSERT_EQ(port.Read(got.data(), got.size(), 2000), 256u);
    EXPECT_EQ(got, all);
}

TEST(SerialPort, ReadReturnsWhatCameWhenTheDeadlinePasses) {
    Pty pty;
    io::SerialPort port;
    ASSERT_TRUE(port.Open(pty.path, 19200));
    const uint8_t three[] = {0x04, 0x00, 0x02};
    ASSERT_EQ(write(pty.master, three, 3), 3);
    uint8_t buffer[8] = {};
    auto start = std::chrono::steady_clock::now();
    // Four bytes are asked for, three are waiting: Read keeps waiting until the 150 ms deadline,
    // then returns the 3.
    EXPECT_EQ(port.Read(buffer, 4, 150), 3u);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The 140 ms floor leaves 10 ms for clock granularity.
    EXPECT_GE(elapsed, std::chrono::milliseconds(140));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    // Checks that the third byte actually landed in the buffer.
    EXPECT_EQ(buffer[2], 0x02);
}

TEST(SerialPort, ReadReturnsAsSoonAsEnoughBytesArrived) {
    Pty pty;
    io::SerialPort port;
    ASSERT_TRUE(port.Open(pty.path, 9600));
    // The peer writes 30 ms later, so Read is already blocked when the byte arrives.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint8_t ack = 0x02;
        ASSERT_EQ(write(pty.master, &ack, 1), 1);
    });
    uint8_t byte = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(&byte, 1, 3000), 1u);
    // A bound well under the 3000 ms timeout shows Read returned on arrival, not at its deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(byte, 0x02);
    peer.join();
}

TEST(SerialPort, BaudRateReachesTheLine) {
    Pty pty;
    io::SerialPort port;
    ASSERT_TRUE(port.Open(pty.path, 9600));
    EXPECT_EQ(pty.LineSpeed(), B9600);
    for (int rate : {19200, 38400, 57600, 115200}) {
        ASSERT_TRUE(port.SetBaudRate(rate)) << rate;
        EXPECT_EQ(port.BaudRate(), rate);
        EXPECT_EQ(io::SerialPort::RateOfSpeed(pty.LineSpeed()), rate);
    }
    // A rate the line cannot take is refused and the line keeps its rate.
    EXPECT_FALSE(port.SetBaudRate(14400));
    // The refused rate leaves the last accepted one, 115200.
    EXPECT_EQ(port.BaudRate(), 115200);
    EXPECT_EQ(pty.LineSpeed(), B115200);
}

TEST(SerialPort, ClosedPortRefusesWorkAndReopens) {
    Pty pty;
    io::SerialPort port;
    const uint8_t byte = 1;
    // Before any Open, Write fails and Read returns 0 bytes.
    EXPECT_FALSE(port.Write(&byte, 1));
    uint8_t buffer[1];
    EXPECT_EQ(port.Read(buffer, 1, 10), 0u);
    EXPECT_FALSE(port.Open("/nonexistent/tty", 9600));
    EXPECT_FALSE(port.LastErrorText().empty());
    // A valid path with an unsupported rate still leaves the port closed.
    EXPECT_FALSE(port.Open(pty.path, 12345));
    EXPECT_FALSE(port.IsOpen());

    // The exclusive mark belongs to the terminal: it must be set while open and lifted on
    // close, or the next open fails for a process without the privilege to ignore it.
    ASSERT_TRUE(port.Open(pty.path, 9600));
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    port.Close();
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_FALSE(port.IsOpen());
    io::SerialPort other;
    EXPECT_TRUE(other.Open(pty.path, 9600)) << other.LastErrorText();
}

TEST(SerialPort, FlushInputDropsWaitingBytes) {
    Pty pty;
    io::SerialPort port;
    ASSERT_TRUE(port.Open(pty.path, 9600));
    const uint8_t stale[] = {0x02, 0x02};
    ASSERT_EQ(write(pty.master, stale, 2), 2);
    // The pause lets the two bytes reach the slave's input queue before they are flushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.FlushInput();
    uint8_t buffer[2];
    // Nothing is left to read within 50 ms.
    EXPECT_EQ(port.Read(buffer, 2, 50), 0u);
}

}  // namespace

/*
 * Takes a simulated device from its normal link to its flasher, then uploads blocks over the same
 * pseudo-terminal, strictly one frame and one answer at a time. SwitchToFlasher has to run first;
 * its link object is destroyed on return, before RunPlainUpload opens the path itself. The upload
 * carries a single success flag through enquiry, erase and blocks, so the first failed write,
 * wrong answer or time-out skips the remaining steps and still reaches the close.
 */
#include "plainupload.h"

#include "device/zeldevice.h"
#include "transport/baudrate.h"

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
class CSwitchOnly : public CZELDevice
{
public:
    ~CSwitchOnly() override { Shutdown(); }
    void LinkStateChanged(bool bLinkUp) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_up = bLinkUp;
        m_changed.notify_all();
    }
    bool WaitUp()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_up; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_up = false;
};

bool PlainAnswer(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    std::uint8_t answer = 0;
    return ::poll(&p, 1, timeoutMs) == 1 && ::read(fd, &answer, 1) == 1 && answer == 0x06;
}

// The length byte counts the payload alone, so a payload must stay within 255 bytes. The check
// byte brings the payload sum to 0 modulo 256: 08 00 00 20 adds up to 0x28 and gets 0xD8. Four
// address and 32 data bytes make a 41-byte frame.
bool PlainFrame(int fd, std::uint8_t command, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame{0x02, static_cast<std::uint8_t>(payload.size()), command};
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload)
        sum = static_cast<std::uint8_t>(sum + b);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(payload.empty() ? 0x00 : static_cast<std::uint8_t>(0x100 - sum));
    frame.push_back(0x03);
    return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}
} // namespace

bool SwitchToFlasher(ZelSimulator& sim, int baud)
{
    CSwitchOnly link;
    // The comma operator discards Connect's result; Connect runs only once the link has opened,
    // and WaitUp alone decides whether it came up.
    if (!link.OpenLink(sim.SlavePath(), BaudRateToId(baud)) || (link.Connect(1, 1), !link.WaitUp()))
        return false;
    link.EnterFirmwareUploadMode(kDevicePortId, DeviceBaudRateCode(baud), kDevicePortFeatures);
    // Waiting for the simulator's own count keeps the link object alive until the switch command
    // has arrived.
    return sim.WaitFor([](const ZelSimSnapshot& s) { return s.uploadCommands == 1; },
                       std::chrono::seconds(10));
}

PlainResult RunPlainUpload(ZelSimulator& sim, int baud, int product, const std::vector<PlainBlock>& blocks)
{
    PlainResult r;
    const int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        r.error = "flasher line not opened";
        return r;
    }
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, baud == 9600 ? B9600 : B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    bool ok = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    // The flasher starts a moment after the switch: enquire until it answers, then erase.
    bool answered = false;
    // A silent try costs 100 ms, so 150 tries allow about 15 s; a failed write ends the loop at
    // once.
    for (int i = 0; ok && !answered && i < 150; ++i)
    {
        const std::uint8_t enq = 0x05;
        ok = ::write(fd, &enq, 1) == 1;
        answered = ok && PlainAnswer(fd, 100);
    }
    ok = ok && answered && PlainFrame(fd, product == 2 ? 0xAA : 0xAB, {}) && PlainAnswer(fd, 10000);
    const int addressBytes = product == 2 ? 3 : 4;
    const std::uint8_t command = product == 2 ? 0x24 : 0x32;
    // The clock starts after the erase has been answered, so erase time is not counted.
    const auto start = std::chrono::steady_clock::now();
    for (const PlainBlock& block : blocks)
    {
        if (!ok)
            break;
        std::vector<std::uint8_t> payload;
        // The address goes high byte first: 0x08000020 becomes 08 00 00 20 in four bytes, and
        // 0x010020 becomes 01 00 20 in three.
        for (int i = addressBytes - 1; i >= 0; --i)
            payload.push_back(static_cast<std::uint8_t>(block.address >> (8 * i)));
        payload.insert(payload.end(), block.data.begin(), block.data.end());
        ok = PlainFrame(fd, command, payload) && PlainAnswer(fd, 1000);
    }
    r.upload = std::chrono::steady_clock::now() - start;
    ::close(fd);
    r.ok = ok;
    if (!ok)
        r.error = "plain upload failed";
    return r;
}

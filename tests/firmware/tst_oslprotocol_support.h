#pragma once
// Test probes for COSLProtocol: a protocol object that records its results, one whose Tx records
// frames instead of writing them, and a flasher stand-in answering on a pty's master side.

#include "firmware/bootloader/oslprotocol.h"
#include "tests/common/testutil.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Results in the order they came; reader and timer threads add, the test thread waits and reads.
class ResultLog
{
public:
    void add(COSLProtocol::OSL_RESULT res)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_results.push_back(res);
        }
        m_changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_results.size() >= count; });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_results.size();
    }
    // "ACK NAK TIMEOUT"
    QString text()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        QStringList names;
        for (COSLProtocol::OSL_RESULT r : m_results)
            names << (r == COSLProtocol::OSL_ACK ? "ACK" : r == COSLProtocol::OSL_NAK ? "NAK" : "TIMEOUT");
        return names.join(' ');
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<COSLProtocol::OSL_RESULT> m_results;
};

// The protocol on a real port; `onResult` (optional) runs on the thread that ended the command, after
// the result was logged, so a test can chain the next command there as the upgrade does.
class ProbeOsl : public COSLProtocol
{
public:
    ~ProbeOsl() override { Shutdown(); }
    void OnCommandResult(OSL_RESULT res) override
    {
        log.add(res);
        if (onResult)
            onResult(res);
    }
    ResultLog log;
    std::function<void(OSL_RESULT)> onResult;
    // While set, every chunk counts as read before the command could have left the wire (a pty has
    // no wire, so its own figure never says so).
    std::atomic<bool> chunksComeEarly{false};

protected:
    Clock::time_point ChunkOutputDrainedAt() const override
    {
        return chunksComeEarly ? Clock::now() + std::chrono::hours(1) : COSLProtocol::ChunkOutputDrainedAt();
    }
};

// The protocol with Tx replaced by a recorder: frames are kept, and from the `refuseFrom`-th call on
// (1-based; 0 = never) Tx reports that the port refused them.
class RecordingOsl : public ProbeOsl
{
public:
    ~RecordingOsl() override { Shutdown(); }
    bool Tx(const ByteVector& bytes) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_frames.push_back(bytes);
        return m_refuseFrom == 0 || m_frames.size() < m_refuseFrom;
    }
    void refuseFrom(std::size_t n)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_refuseFrom = n;
    }
    std::vector<ByteVector> frames()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_frames;
    }
    using COSLProtocol::SendFrame;

private:
    std::mutex m_mutex;
    std::vector<ByteVector> m_frames;
    std::size_t m_refuseFrom = 0;
};

// Reads what the protocol sends on the pty's master side, cuts it into commands (the bare enquiry or
// one STX frame) and lets `answer` reply to each, on a thread of its own.
class MasterFlasher
{
public:
    using Answer = std::function<ByteVector(const ByteVector& command)>;

    MasterFlasher(int master, Answer answer) : m_master(master), m_answer(std::move(answer))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~MasterFlasher() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<ByteVector> commands()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_commands;
    }

private:
    void run()
    {
        ByteVector pending;
        while (!m_stop)
        {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buf, buf + n);
            for (;;)
            {
                std::size_t len = 0;
                if (!pending.empty() && pending[0] == 0x05)
                    len = 1;
                else if (pending.size() >= 2 && pending[0] == 0x02)
                    len = pending.size() >= pending[1] + 5u ? pending[1] + 5u : 0;
                else if (!pending.empty() && pending[0] != 0x02)
                    len = 1; // line noise; the flasher would refuse it
                if (len == 0)
                    break;
                const ByteVector command(pending.begin(), pending.begin() + len);
                pending.erase(pending.begin(), pending.begin() + len);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_commands.push_back(command);
                }
                const ByteVector reply = m_answer(command);
                std::size_t done = 0;
                while (done < reply.size())
                {
                    const ssize_t w = ::write(m_master, reply.data() + done, reply.size() - done);
                    if (w > 0)
                        done += static_cast<std::size_t>(w);
                    else if (m_stop)
                        break;
                }
            }
        }
    }

    int m_master;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<ByteVector> m_commands;
    std::thread m_thread;
};

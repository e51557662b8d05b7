#pragma once
// A CZELDevice for the tests over a pseudo-terminal: it records upward calls with their thread,
// and keeps the books of every exchange at the point where frames leave and answers arrive: how
// often one frame went out without an answer in between, and whether a different telegram was
// ever sent while one still awaited its answer.

#include "device/zeldevice.h"
#include "tests/common/testutil.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LiveDevice : public CZELDevice
{
public:
    struct LinkEvent
    {
        bool up;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
    };
    // A frame as it left the device, stamped on the device's side: the time between two of them is
    // the device's own timing, free of the peer's scheduling.
    struct SentFrame
    {
        std::string hex;
        std::chrono::steady_clock::time_point at;
    };

    ~LiveDevice() override { Shutdown(); }

    bool Tx(const ByteVector& bytes) override
    {
        {
            std::lock_guard<std::mutex> guard(m_books);
            const std::string frame = ToHex(bytes);
            ++framesSent;
            sent.push_back({frame, std::chrono::steady_clock::now()});
            // A variable-length frame to address 255 is a broadcast: nothing answers it.
            const bool broadcast = bytes.size() > 5 && bytes[0] == 0x68 && bytes[5] == 0xFF;
            if (!m_outstanding.empty() && frame != m_outstanding)
                ++overlaps; // a different telegram while the last one still awaits its answer
            if (frame == m_outstanding)
                ++m_sends;
            else
                m_sends = 1;
            if (m_sends > maxSends)
                maxSends = m_sends;
            m_outstanding = broadcast ? std::string() : frame;
            if (broadcast)
                ++broadcastsSent;
        }
        return CZELDevice::Tx(bytes);
    }

    void OnAck() override
    {
        Answered();
        CZELDevice::OnAck();
    }
    void OnShortFrame(unsigned control, unsigned address) override
    {
        Answered();
        CZELDevice::OnShortFrame(control, address);
    }
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override
    {
        Answered();
        CZELDevice::OnLongFrame(control, address, userData);
    }

    void LinkStateChanged(bool bLinkUp) override
    {
        {
            std::lock_guard<std::mutex> guard(m_books);
            // Connect, Disconnect and link loss abandon the exchange in hand.
            if (!bLinkUp)
                m_outstanding.clear();
            m_sends = 0;
            linkEvents.push_back({bLinkUp, std::this_thread::get_id(), std::chrono::steady_clock::now()});
        }
        m_changed.notify_all();
        if (onLinkState)
            onLinkState(bLinkUp);
    }
    void OnTelegram(const ByteVector& userData) override
    {
        {
            std::lock_guard<std::mutex> guard(m_books);
            telegrams.push_back(userData);
        }
        m_changed.notify_all();
        if (onTelegram)
            onTelegram(userData);
    }

    // Waits until pred holds (evaluated under the books' lock) or the timeout passes.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_books);
        return m_changed.wait_for(guard, timeout, pred);
    }
    bool WaitLinkUp(std::chrono::milliseconds timeout)
    {
        return WaitFor([this] { return !linkEvents.empty() && linkEvents.back().up; }, timeout);
    }
    // Runs f under the books' lock.
    template <typename F> auto Books(F f)
    {
        std::lock_guard<std::mutex> guard(m_books);
        return f();
    }

    // Guarded by the books' lock.
    std::vector<LinkEvent> linkEvents;
    std::vector<ByteVector> telegrams;
    std::vector<SentFrame> sent;
    long framesSent = 0;
    long answers = 0;
    long broadcastsSent = 0;
    long overlaps = 0;
    int maxSends = 0;

    // Set before Connect; called on the thread of the upward call.
    std::function<void(bool)> onLinkState;
    std::function<void(const ByteVector&)> onTelegram;

private:
    void Answered()
    {
        std::lock_guard<std::mutex> guard(m_books);
        ++answers;
        m_outstanding.clear();
        m_sends = 0;
    }

    std::mutex m_books;
    std::condition_variable m_changed;
    std::string m_outstanding; // the last frame sent that awaits an answer
    int m_sends = 0;           // transmissions of it since the last answer
};

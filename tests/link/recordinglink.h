#pragma once
// A CTlsOsi2 that writes every callback, error text, trace record and transmitted frame as one line
// of text, in the order they happen. With captureTx set (the default) Tx only records the frame;
// cleared, frames go to the real port.
//
// Threads: the callbacks come from the reader thread when a port is open, the queries from the
// test's thread; m_lock guards the log.

#include "link/tlsosi2.h"
#include "tests/common/testutil.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CRecordingLink : public CTlsOsi2
{
public:
    explicit CRecordingLink(bool captureTx = true) : m_captureTx(captureTx) {}
    ~CRecordingLink() override { Close(); }

    // What a captured Tx reports to its caller.
    bool txResult = true;

    bool Tx(const ByteVector& bytes) override
    {
        if (!m_captureTx)
            return CTlsOsi2::Tx(bytes);
        Record("tx " + ToHex(bytes));
        return txResult;
    }
    void OnError(const std::string& text) override { Record("error " + text); }
    void OnAck() override { Record("ack"); }
    void OnShortFrame(unsigned control, unsigned address) override
    {
        Record("short " + Byte(control) + " " + Byte(address));
    }
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override
    {
        Record("long " + Byte(control) + " " + Byte(address) + " [" + ToHex(userData) + "]");
    }
    void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte, bool bPRM,
                     bool bFCBorACD, bool bFCVorDFC, const std::string& function, unsigned address,
                     unsigned checksum, const ByteVector& userData) override
    {
        Record(TraceLine(layer, direction, kind, firstByte, secondByte, bPRM, bFCBorACD, bFCVorDFC, function,
                         address, checksum, userData));
    }

    // The trace line the recorder writes for these record fields.
    static std::string TraceLine(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte,
                                 bool bPRM, bool bFCBorACD, bool bFCVorDFC, const std::string& function,
                                 unsigned address, unsigned checksum, const ByteVector& userData)
    {
        return "trace " + std::to_string(layer) + (direction == kTraceReceived ? " rx" : " tx") + " kind " +
               std::to_string(kind) + " " + Byte(firstByte) + " " + Byte(secondByte) + " prm " +
               std::to_string(bPRM) + " fcb " + std::to_string(bFCBorACD) + " fcv " +
               std::to_string(bFCVorDFC) + " \"" + function + "\" a " + Byte(address) + " cs " +
               Byte(checksum) + " [" + ToHex(userData) + "]";
    }

    static std::string Byte(unsigned value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }

    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }
    // Waits until at least `count` lines were written; false on timeout.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, timeout, [&] { return m_events.size() >= count; });
    }

protected:
    void Record(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(line);
        }
        m_changed.notify_all();
    }

private:
    const bool m_captureTx;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

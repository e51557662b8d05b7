// libFuzzer target for the CTlsOsi2 receive assembler.
//
// Input: byte 0 gives n (0..15), the next n bytes are chunk lengths (0..63, cycled; 0 is an empty
// chunk), the rest is the received stream. The stream is fed once in those chunks and once byte by
// byte; both runs must give the same callbacks, errors and trace records. In the byte-by-byte run
// the position of every delivered telegram is known, and rebuilding it with TxShort/TxLong (Tx
// captured) must give exactly the bytes consumed for it; the only bytes allowed to differ are the
// repeated length and the second start byte, and only where error 1 or 2 was reported for them.
// Every record must match its telegram, and come right before the callback. Any break aborts.

#include "link/tlsosi2.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
enum EventType
{
    kEventTrace,
    kEventAck,
    kEventShort,
    kEventLong,
    kEventError,
};

struct Event
{
    EventType type = kEventError;
    std::size_t position = 0; // stream offset of the byte being assembled (byte-by-byte run only)
    int direction = 0;
    int kind = 0;
    unsigned first = 0, second = 0;
    bool prm = false, fcb = false, fcv = false;
    std::string text; // function name or error text
    unsigned control = 0, address = 0, checksum = 0;
    ByteVector data;

    bool operator==(const Event& o) const
    {
        // Positions are known only in the byte-by-byte run.
        return type == o.type && direction == o.direction && kind == o.kind && first == o.first &&
               second == o.second && prm == o.prm && fcb == o.fcb && fcv == o.fcv && text == o.text &&
               control == o.control && address == o.address && checksum == o.checksum && data == o.data;
    }
};

class CCheckingLink : public CTlsOsi2
{
public:
    ~CCheckingLink() override { Close(); }

    std::vector<Event> events;
    std::size_t position = 0;
    ByteVector sent;
    int sentCount = 0;

    bool Tx(const ByteVector& bytes) override
    {
        sent = bytes;
        ++sentCount;
        return true;
    }
    void OnError(const std::string& text) override { Add(kEventError).text = text; }
    void OnAck() override { Add(kEventAck); }
    void OnShortFrame(unsigned control, unsigned address) override
    {
        Event& e = Add(kEventShort);
        e.control = control;
        e.address = address;
    }
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override
    {
        Event& e = Add(kEventLong);
        e.control = control;
        e.address = address;
        e.data = userData;
    }
    void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte, bool bPRM,
                     bool bFCBorACD, bool bFCVorDFC, const std::string& function, unsigned address,
                     unsigned checksum, const ByteVector& userData) override
    {
        if (layer != kTraceLayerOsi2)
            std::abort();
        Event& e = Add(kEventTrace);
        e.direction = direction;
        e.kind = kind;
        e.first = firstByte;
        e.second = secondByte;
        e.prm = bPRM;
        e.fcb = bFCBorACD;
        e.fcv = bFCVorDFC;
        e.text = function;
        e.address = address;
        e.checksum = checksum;
        e.data = userData;
    }

private:
    Event& Add(EventType type)
    {
        events.emplace_back();
        events.back().type = type;
        events.back().position = position;
        return events.back();
    }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string kErrorLength = "CTlsOsi2::AssemblyError: The 2 length indicators do not match";
const std::string kErrorStart = "CTlsOsi2::AssemblyError: Second start byte of long telegram not found";

const std::string kErrorOutOfSync =
    "CTlsOsi2::AssmblyError:Data stream out of sync / Assembler state: Idle / byte processed: ";

// Was this error text reported while the byte at `position` was assembled?
bool ErrorAt(const std::vector<Event>& events, std::size_t position, const std::string& text)
{
    for (const Event& e : events)
        if (e.type == kEventError && e.position == position && e.text == text)
            return true;
    return false;
}

// The record that must precede a callback, built from the telegram's own fields.
void CheckTrace(const Event& trace, const Event& frame, int kind, unsigned checksum)
{
    Check(trace.type == kEventTrace && trace.position == frame.position);
    Check(trace.direction == kTraceReceived && trace.kind == kind);
    if (kind == kTraceKindSingleChar)
    {
        Check(!trace.prm && !trace.fcb && !trace.fcv && trace.text.empty() && trace.address == 0 &&
              trace.checksum == 0 && trace.first == 0 && trace.second == 0 && trace.data.empty());
        return;
    }
    Check(trace.prm == ((frame.control & 0x40) != 0) && trace.fcb == ((frame.control & 0x20) != 0) &&
          trace.fcv == ((frame.control & 0x10) != 0));
    Check(trace.text == CTlsOsi2::FunctionName(kTraceReceived, frame.control));
    Check(trace.address == frame.address && trace.checksum == checksum && trace.data == frame.data);
    Check(trace.first == (frame.data.size() > 0 ? frame.data[0] : 0u));
    Check(trace.second == (frame.data.size() > 1 ? frame.data[1] : 0u));
}

void CheckRebuilt(const ByteVector& stream, const std::vector<Event>& events)
{
    CCheckingLink builder;
    std::size_t nextFree = 0; // first stream offset no earlier telegram used
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const Event& e = events[i];
        if (e.type == kEventError)
        {
            // Out of sync names the byte it dropped.
            if (e.text.rfind(kErrorOutOfSync, 0) == 0)
            {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(stream[e.position]));
                Check(e.text == kErrorOutOfSync + std::string(byte));
            }
            continue;
        }
        if (e.type == kEventTrace)
        {
            // Every received record is followed by its callback.
            Check(i + 1 < events.size() && events[i + 1].type != kEventTrace &&
                  events[i + 1].type != kEventError);
            continue;
        }
        Check(i > 0);
        const std::size_t end = e.position;
        Check(end < stream.size());
        if (e.type == kEventAck)
        {
            Check(stream[end] == kFt12SingleChar && end >= nextFree);
            CheckTrace(events[i - 1], e, kTraceKindSingleChar, 0);
            nextFree = end + 1;
            continue;
        }
        const int before = builder.sentCount;
        if (e.type == kEventShort)
            Check(builder.TxShort(e.control, e.address));
        else
            Check(builder.TxLong(e.control, e.address, e.data));
        Check(builder.sentCount == before + 1);
        const ByteVector& rebuilt = builder.sent;
        Check(rebuilt.size() <= end + 1);
        const std::size_t start = end + 1 - rebuilt.size();
        Check(start >= nextFree);
        if (e.type == kEventLong)
        {
            // Errors 1 and 2 are reported exactly where the copy of L or the second start differs.
            Check(ErrorAt(events, start + 2, kErrorLength) == (stream[start + 2] != stream[start + 1]));
            Check(ErrorAt(events, start + 3, kErrorStart) == (stream[start + 3] != kFt12StartVariable));
        }
        for (std::size_t k = 0; k < rebuilt.size(); ++k)
        {
            if (stream[start + k] == rebuilt[k])
                continue;
            // A differing copy of L or second start byte is tolerated only where it was reported.
            const bool excused =
                e.type == kEventLong && ((k == 2 && ErrorAt(events, start + k, kErrorLength)) ||
                                         (k == 3 && ErrorAt(events, start + k, kErrorStart)));
            Check(excused);
        }
        CheckTrace(events[i - 1], e, e.type == kEventShort ? kTraceKindFixed : kTraceKindVariable,
                   rebuilt[rebuilt.size() - 2]);
        nextFree = end + 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t splitCount = data[0] % 16;
    if (1 + splitCount > size)
        return 0;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < splitCount; ++i)
        lengths.push_back(data[1 + i] % 64);
    // Lengths that are all 0 would never get through the stream.
    bool progress = false;
    for (std::size_t length : lengths)
        progress = progress || length > 0;
    if (!progress)
        lengths.clear();
    const ByteVector stream(data + 1 + splitCount, data + size);

    CCheckingLink chunked;
    {
        std::size_t from = 0;
        std::size_t turn = 0;
        while (from < stream.size())
        {
            const std::size_t length = lengths.empty() ? stream.size() : lengths[turn++ % lengths.size()];
            const std::size_t to = from + length < stream.size() ? from + length : stream.size();
            ByteVector chunk(stream.begin() + from, stream.begin() + to);
            chunked.OnRxData(chunk);
            from = to;
        }
    }

    CCheckingLink bytewise;
    for (std::size_t i = 0; i < stream.size(); ++i)
    {
        bytewise.position = i;
        ByteVector one{stream[i]};
        bytewise.OnRxData(one);
    }

    Check(chunked.events == bytewise.events);
    Check(chunked.CurrentState() == bytewise.CurrentState());
    Check(chunked.sentCount == 0 && bytewise.sentCount == 0);
    CheckRebuilt(stream, bytewise.events);
    return 0;
}

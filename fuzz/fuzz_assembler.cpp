// libFuzzer target for the FT1.2 receive assembler (CFt12Parser, the link layer's parser).
//
// Input: byte 0 gives n (bits 0..3) and a repair flag (bit 4), the next n bytes are chunk lengths (0..63,
// cycled; 0 is an empty chunk), the rest is the received stream. With the repair flag, checksum and end byte
// of every telegram the stream seems to start are set right first, so that whole telegrams of any length are
// common (random bytes rarely carry a right checksum). The stream is fed once in those chunks and once byte
// by byte; both runs must give the same callbacks, errors and trace records. In the byte-by-byte run the
// position of every delivered telegram is known, and rebuilding it with the link's telegram builders must
// give exactly the bytes consumed for it; the only bytes allowed to differ are the repeated length and the
// second start byte, and only where error 1 or 2 was reported for them. Every record must match its telegram,
// and come right before the callback. And the other way round: every well-formed telegram that starts while
// the assembler is idle must be delivered, and every delivered one must have started there. Any break aborts.

#include "link/ft12.h"
#include "link/ft12parser.h"
#include "transport/async.h"

#include <cstdint>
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
    std::string text;       // function name of a record
    int error = 0;          // error number 1..6
    unsigned errorByte = 0; // the byte error 6 names
    unsigned control = 0, address = 0, checksum = 0;
    ByteVector data;

    bool operator==(const Event& o) const
    {
        // Positions are known only in the byte-by-byte run.
        return type == o.type && direction == o.direction && kind == o.kind && first == o.first &&
               second == o.second && prm == o.prm && fcb == o.fcb && fcv == o.fcv && text == o.text &&
               error == o.error && errorByte == o.errorByte && control == o.control && address == o.address &&
               checksum == o.checksum && data == o.data;
    }
};

// Texts of errors 1 to 5, by number, and the fixed part of error 6.
const char* const kErrorTexts[] = {
    "",
    "CTlsOsi2::AssemblyError: The 2 length indicators do not match",
    "CTlsOsi2::AssemblyError: Second start byte of long telegram not found",
    "CTlsOsi2::AssemblyError: Effective numer of data bytes does not match header",
    "CTlsOsi2::AssemblyError: Wrong checksum",
    "CTlsOsi2::AssemblyError: Telegram end byte missing",
};
const std::string kErrorOutOfSync =
    "CTlsOsi2::AssmblyError:Data stream out of sync / Assembler state: Idle / byte processed: 0x";

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not the system's spelling
}

// The number of an error text (and for error 6 the byte it names); any other text aborts.
int Classify(const std::string& text, unsigned& byte)
{
    for (int n = 1; n <= 5; ++n)
        if (text == kErrorTexts[n])
            return n;
    Check(text.size() == kErrorOutOfSync.size() + 2 &&
          text.compare(0, kErrorOutOfSync.size(), kErrorOutOfSync) == 0);
    const int high = HexDigit(text[text.size() - 2]);
    const int low = HexDigit(text[text.size() - 1]);
    Check(high >= 0 && low >= 0);
    byte = static_cast<unsigned>(high * 16 + low);
    return 6;
}

// Feeds a parser and writes down what it reports, as the link layer would turn it into its trace
// record and callbacks: the record first, then the callback.
class CCheckingSink : private CFrameSink
{
public:
    CCheckingSink() : m_parser(*this) {}

    std::vector<Event> events;
    std::size_t position = 0;

    void Feed(const ByteVector& chunk) { m_parser.Feed(chunk); }
    CFt12Parser::State CurrentState() const { return m_parser.CurrentState(); }

private:
    void OnFrameError(int, const std::string& text) override
    {
        Event& e = Add(kEventError);
        e.error = Classify(text, e.errorByte);
    }
    void OnFrame(int kind, unsigned control, unsigned address, unsigned checksum, const ByteVector& userData,
                 const ByteVector&) override
    {
        const Osi2TraceRecord r =
            Osi2TraceRecordOf(kTraceReceived, kind, control, address, checksum, userData);
        Event& t = Add(kEventTrace);
        t.direction = r.direction;
        t.kind = r.kind;
        t.first = r.firstByte;
        t.second = r.secondByte;
        t.prm = r.prm;
        t.fcb = r.fcbOrAcd;
        t.fcv = r.fcvOrDfc;
        t.text = r.function;
        t.address = r.address;
        t.checksum = r.checksum;
        t.data = userData;
        if (kind == kTraceKindSingleChar)
        {
            Add(kEventAck);
            return;
        }
        Event& e = Add(kind == kTraceKindFixed ? kEventShort : kEventLong);
        e.control = control;
        e.address = address;
        if (kind == kTraceKindVariable)
            e.data = userData;
    }

    Event& Add(EventType type)
    {
        events.emplace_back();
        events.back().type = type;
        events.back().position = position;
        return events.back();
    }

    CFt12Parser m_parser;
};

// Was this error reported while the byte at `position` was assembled? Events are in stream order,
// so only those before the callback at `callback`, back to that position, are looked at.
bool ErrorAt(const std::vector<Event>& events, std::size_t callback, std::size_t position, int error)
{
    for (std::size_t j = callback; j-- > 0 && events[j].position >= position;)
        if (events[j].type == kEventError && events[j].position == position && events[j].error == error)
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
    Check(trace.text == Ft12FunctionName(kTraceReceived, frame.control));
    Check(trace.address == frame.address && trace.checksum == checksum && trace.data == frame.data);
    Check(trace.first == (frame.data.size() > 0 ? frame.data[0] : 0u));
    Check(trace.second == (frame.data.size() > 1 ? frame.data[1] : 0u));
}

void CheckRebuilt(const ByteVector& stream, const std::vector<Event>& events, const ByteVector& idleBefore)
{
    std::size_t nextFree = 0; // first stream offset no earlier telegram used
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const Event& e = events[i];
        if (e.type == kEventError)
        {
            // Out of sync names the byte it dropped.
            if (e.error == 6)
                Check(e.errorByte == stream[e.position]);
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
            Check(stream[end] == kFt12SingleChar && end >= nextFree && idleBefore[end]);
            CheckTrace(events[i - 1], e, kTraceKindSingleChar, 0);
            nextFree = end + 1;
            continue;
        }
        const ByteVector rebuilt = e.type == kEventShort ? Ft12FixedTelegram(e.control, e.address)
                                                         : Ft12VariableTelegram(e.control, e.address, e.data);
        Check(!rebuilt.empty());
        Check(rebuilt.size() <= end + 1);
        const std::size_t start = end + 1 - rebuilt.size();
        Check(start >= nextFree && idleBefore[start]);
        if (e.type == kEventLong)
        {
            // Errors 1 and 2 are reported exactly where the copy of L or the second start differs.
            Check(ErrorAt(events, i, start + 2, 1) == (stream[start + 2] != stream[start + 1]));
            Check(ErrorAt(events, i, start + 3, 2) == (stream[start + 3] != kFt12StartVariable));
        }
        for (std::size_t k = 0; k < rebuilt.size(); ++k)
        {
            if (stream[start + k] == rebuilt[k])
                continue;
            // A differing copy of L or second start byte is tolerated only where it was reported.
            const bool excused = e.type == kEventLong && ((k == 2 && ErrorAt(events, i, start + k, 1)) ||
                                                          (k == 3 && ErrorAt(events, i, start + k, 2)));
            Check(excused);
        }
        CheckTrace(events[i - 1], e, e.type == kEventShort ? kTraceKindFixed : kTraceKindVariable,
                   rebuilt[rebuilt.size() - 2]);
        nextFree = end + 1;
    }
}
// Every well-formed telegram starting at an offset where the assembler was idle is delivered, its
// callback coming at its last byte. Copies of L and second start bytes are not looked at: the
// assembler goes on over them.
void CheckComplete(const ByteVector& stream, const std::vector<Event>& events, const ByteVector& idleBefore)
{
    std::vector<int> deliveredAt(stream.size(), -1); // callback type by last byte
    for (const Event& e : events)
        if (e.type == kEventAck || e.type == kEventShort || e.type == kEventLong)
            deliveredAt[e.position] = e.type;
    const std::size_t n = stream.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        if (!idleBefore[i])
            continue;
        if (stream[i] == kFt12SingleChar)
        {
            Check(deliveredAt[i] == kEventAck);
        }
        else if (stream[i] == kFt12StartFixed && i + 4 < n)
        {
            if (stream[i + 3] == ((stream[i + 1] + stream[i + 2]) & 0xFF) && stream[i + 4] == kFt12End)
                Check(deliveredAt[i + 4] == kEventShort);
        }
        else if (stream[i] == kFt12StartVariable && i + 1 < n)
        {
            const std::size_t length = stream[i + 1];
            if (length < 3 || i + length + 5 >= n)
                continue;
            unsigned sum = 0;
            for (std::size_t k = 0; k < length; ++k)
                sum += stream[i + 4 + k];
            if (stream[i + 4 + length] == (sum & 0xFF) && stream[i + 5 + length] == kFt12End)
                Check(deliveredAt[i + 5 + length] == kEventLong);
        }
    }
}
// Sets checksum and end byte of the telegrams a scan from the front finds, skipping over each.
void Repair(ByteVector& stream)
{
    std::size_t i = 0;
    const std::size_t n = stream.size();
    while (i < n)
    {
        std::size_t first = 0, count = 0; // C .. last user-data byte
        if (stream[i] == kFt12StartFixed && i + 4 < n)
        {
            first = i + 1;
            count = 2;
        }
        else if (stream[i] == kFt12StartVariable && i + 1 < n && i + stream[i + 1] + 5 < n)
        {
            first = i + 4;
            count = stream[i + 1];
        }
        else
        {
            ++i;
            continue;
        }
        unsigned sum = 0;
        for (std::size_t k = 0; k < count; ++k)
            sum += stream[first + k];
        stream[first + count] = static_cast<std::uint8_t>(sum);
        stream[first + count + 1] = kFt12End;
        i = first + count + 2;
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
    ByteVector stream(data + 1 + splitCount, data + size);
    if (data[0] & 0x10)
        Repair(stream);

    CCheckingSink chunked;
    {
        std::size_t from = 0;
        std::size_t turn = 0;
        while (from < stream.size())
        {
            const std::size_t length = lengths.empty() ? stream.size() : lengths[turn++ % lengths.size()];
            const std::size_t to = from + length < stream.size() ? from + length : stream.size();
            ByteVector chunk(stream.begin() + from, stream.begin() + to);
            chunked.Feed(chunk);
            from = to;
        }
    }

    CCheckingSink bytewise;
    ByteVector idleBefore(stream.size()); // 1 where the assembler waited for a start character
    ByteVector one(1);
    for (std::size_t i = 0; i < stream.size(); ++i)
    {
        bytewise.position = i;
        idleBefore[i] = bytewise.CurrentState() == CFt12Parser::kStateIdle;
        one.assign(1, stream[i]);
        bytewise.Feed(one);
    }

    Check(chunked.events == bytewise.events);
    Check(chunked.CurrentState() == bytewise.CurrentState());
    CheckRebuilt(stream, bytewise.events, idleBefore);
    CheckComplete(stream, bytewise.events, idleBefore);
    return 0;
}

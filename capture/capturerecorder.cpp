/*
 * Takes packets from other threads into a bounded memory queue and has one worker thread write
 * them to a pcapng file or a ring of files. OnCapturePacket fills the queue under the lock; Run
 * swaps it out and hands the packets to WritePacket, which calls OpenNext when a ring file is
 * full, then flushes and publishes the counters. Start opens the first file before the thread
 * exists, and it joins any earlier thread before it touches the writer. A write failure goes
 * through Fail, which ends the recording but leaves the thread to be joined by Stop.
 */
#include "capture/capturerecorder.h"

#include "capture/pcapngwriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace
{
// The thread is woken before the flush interval when this much waits, so memory stays small on a
// busy line.
constexpr std::size_t kWakeBytes = 64 * 1024;
constexpr char kDefaultExtension[] = ".pcapng";
// Queue cost of a packet besides its bytes.
constexpr std::size_t kPacketOverhead = 64;
} // namespace

struct CCaptureRecorder::Impl
{
    mutable std::mutex lock;
    std::condition_variable wake;
    // m_lock: the queue and its size, the flags, the status, the last message.
    std::deque<CapturePacket> queue;
    // Sum of the queued packets' costs, overhead included. It is reset wherever the queue is
    // emptied; otherwise the limit in OnCapturePacket would count packets long gone.
    std::size_t queuedBytes = 0;
    bool accepting = false; // packets are taken
    bool stop = false;      // the thread is to end
    Status status;
    std::string lastError;

    // The recorder's thread alone (and Start before it runs).
    std::thread thread;
    CPcapngWriter writer;
    std::string path;
    CaptureInterface iface;
    CaptureRing ring;
    ErrorCallback onError;
    unsigned sequence = 0;
    // OpenNext adds a file's final size here after closing it, so the status total is this sum
    // plus the open file's size.
    std::uint64_t closedBytes = 0; // bytes of the files already closed

    bool OpenNext();
    void TakeOverEarlierFiles();
    bool WritePacket(const CapturePacket& packet);
    void Fail(const std::string& message);
    void Run();
    void PublishProgress();
};

CCaptureRecorder::CCaptureRecorder() : m_impl(new Impl) {}

CCaptureRecorder::~CCaptureRecorder()
{
    // The worker uses Impl by reference, so it must be joined before m_impl is freed.
    Stop();
}

// Puts number and stamp before the extension: "/tmp/line.pcapng" with sequence 7 becomes
// "/tmp/line_00007_20240102030405.pcapng". TakeOverEarlierFiles recognises files by this form, so
// the two must change together.
std::string CCaptureRecorder::RingFileName(const std::string& path, unsigned sequence,
                                           std::int64_t unixSeconds)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder name or at the start of the file name is no extension: "/a.b/line" (dot 2,
    // slash 4) and "/tmp/.line" (dot 5, slash 4) both get the default one.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string base = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string(kDefaultExtension);
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    char number[16];
    // The remainder keeps the number five digits wide, the width the later search expects; 100000
    // is written as 00000.
    std::snprintf(number, sizeof number, "%05u", sequence % 100000);
    return base + "_" + number + "_" + stamp + extension;
}

std::string CCaptureRecorder::FailureMessage(const std::string& file, int error)
{
    // The system's own text is appended in every case, so codes that share a message can still be
    // told apart.
    const std::string reason = std::string(" (") + std::strerror(error) + ")";
    switch (error)
    {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Recording stopped: the disk is full, " + file + " cannot grow" + reason;
    case EROFS:
    case EACCES:
    case EPERM:
        return "Recording stopped: the folder is read-only, " + file + " cannot be written" + reason;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
        return "Recording stopped: the medium was removed or its folder is gone, " + file +
               " cannot be written" + reason;
    default:
        return "Recording stopped: " + file + " cannot be written" + reason;
    }
}

// Closes the current file, makes room in the ring and opens the next file. On failure it has
// already called Fail, so callers just return.
bool CCaptureRecorder::Impl::OpenNext()
{
    if (writer.IsOpen())
    {
        if (!writer.Close())
        {
            Fail(FailureMessage(writer.Path(), writer.Errno()));
            return false;
        }
        // Added only after a successful Close, when the size includes whatever closing wrote.
        closedBytes += writer.FileSize();
    }
    std::string name = path;
    if (ring.IsRing())
    {
        ++sequence;
        name = RingFileName(path, sequence, std::time(nullptr));
        std::vector<std::string> doomed;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Room is made for the file about to be added: with a count of 3 and 3 files listed,
            // one goes, and the new one makes 3 again. The names are collected under the lock and
            // deleted outside it, so status readers do not wait for the disk.
            while (ring.fileCount > 0 && status.files.size() >= ring.fileCount)
            {
                doomed.push_back(status.files.front());
                status.files.erase(status.files.begin());
            }
        }
        // The oldest file gives way; one already gone (removed by hand) is no error.
        for (const std::string& old : doomed)
            ::unlink(old.c_str());
    }
    if (!writer.Open(name, iface))
    {
        Fail(FailureMessage(name, writer.Errno()));
        return false;
    }
    // The status names the file only once it is open, so a file that failed to open is not listed.
    std::lock_guard<std::mutex> guard(lock);
    status.currentFile = name;
    status.files.push_back(name);
    status.fileBytes = writer.FileSize();
    status.bytes = closedBytes + writer.FileSize();
    return true;
}

// A ring started again under the same name finds the files its earlier sessions left (same base,
// a sequence, a time stamp, same extension): they count against the ring's file count, oldest
// first, and the numbering goes on after the highest, so the folder never holds more than the count.
void CCaptureRecorder::Impl::TakeOverEarlierFiles()
{
    // Base and extension as RingFileName takes them apart.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string extension = hasExtension ? path.substr(dot) : std::string(kDefaultExtension);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string base = (slash == std::string::npos ? stem : stem.substr(slash + 1)) + "_";
    constexpr std::size_t kMiddle = 5 + 1 + 14; // "NNNNN_YYYYmmddHHMMSS"
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // (modification time, sequence, path)
    std::vector<std::tuple<std::int64_t, unsigned, std::string>> found;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string file = entry->d_name;
        // The exact length is tested first, so the subtraction for the extension cannot wrap and
        // the three parts cannot overlap.
        if (file.size() != base.size() + kMiddle + extension.size() ||
            file.compare(0, base.size(), base) != 0 ||
            file.compare(file.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        const std::string middle = file.substr(base.size(), kMiddle);
        // One underscore at index 5 and digits elsewhere, as in "00012_20240102030405". This also
        // guarantees that std::stoul below gets five digits and does not throw.
        if (middle.find('_') != 5 || middle.find_first_not_of("0123456789_") != std::string::npos ||
            middle.find('_', 6) != std::string::npos)
            continue;
        const std::string full = slash == std::string::npos ? file : folder + "/" + file;
        struct stat info
        {
        };
        if (::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.emplace_back(std::int64_t(info.st_mtime), unsigned(std::stoul(middle.substr(0, 5))), full);
    }
    ::closedir(dir);
    // Tuples compare by modification time first; the sequence decides between files of the same
    // second.
    std::sort(found.begin(), found.end());
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [time, number, file] : found)
    {
        status.files.push_back(file);
        // The newest file need not carry the highest number, hence the maximum. OpenNext
        // increments before use, so 12 found here leads to 13.
        sequence = std::max(sequence, number);
    }
}

bool CCaptureRecorder::Impl::WritePacket(const CapturePacket& packet)
{
    // A file without packets takes the next one whatever its size; otherwise a packet larger than
    // the ring size would open file after file.
    if (ring.IsRing() && writer.PacketCount() > 0)
    {
        const std::uint64_t block = CPcapngWriter::EncodePacket(packet).size();
        // The limit may be met but not passed: at 1000 bytes, a file of 960 still takes a block of
        // 40, while one of 44 goes to the next file.
        if (writer.FileSize() + block > ring.fileSizeBytes && !OpenNext())
            return false;
    }
    CapturePacket written = packet;
    // Each file has a single interface block, so the index must be 0 whatever the sender put
    // there.
    written.interfaceId = 0;
    if (!writer.Write(written))
    {
        Fail(FailureMessage(writer.Path(), writer.Errno()));
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    ++status.packets;
    return true;
}

void CCaptureRecorder::Impl::PublishProgress()
{
    std::lock_guard<std::mutex> guard(lock);
    status.fileBytes = writer.FileSize();
    status.bytes = closedBytes + writer.FileSize();
}

// Refusing packets and clearing the queue happen under one lock, so no packet can slip in between.
// The caller must return from the worker afterwards; the thread stays joinable for Stop.
void CCaptureRecorder::Impl::Fail(const std::string& message)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        accepting = false;
        queue.clear();
        queuedBytes = 0;
        status.recording = false;
        status.error = message;
        lastError = message;
    }
    writer.Close();
    // Outside the lock: the receiver may read the status.
    if (onError)
        onError(message);
}

void CCaptureRecorder::Impl::Run()
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(kFlushIntervalMs);
    auto nextFlush = Clock::now() + interval;
    for (;;)
    {
        std::deque<CapturePacket> batch;
        bool ending = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            // Wakes at the flush time, on stop, or when 64 KiB wait. A timeout with an empty queue
            // still goes on to the flush below.
            wake.wait_until(guard, nextFlush, [this] { return stop || queuedBytes >= kWakeBytes; });
            // Swapping takes constant time, so the threads handing over packets are not held up
            // while the batch is written.
            batch.swap(queue);
            queuedBytes = 0;
            // Read under the same lock as the swap: Stop clears accepting together with setting
            // stop, so this batch holds the last packets and the queue stays empty after it.
            ending = stop;
        }
        for (const CapturePacket& packet : batch)
            if (!WritePacket(packet))
                return;
        if (Clock::now() >= nextFlush || ending)
        {
            // A removed file or folder takes every write without complaint; look once a flush.
            if (!writer.Flush() || !writer.StillInPlace())
            {
                Fail(FailureMessage(writer.Path(), writer.Errno()));
                return;
            }
            // Counted from now rather than from the missed time, so a slow disk does not cause a
            // burst of overdue flushes.
            nextFlush = Clock::now() + interval;
        }
        PublishProgress();
        if (ending)
        {
            if (!writer.Close())
            {
                Fail(FailureMessage(writer.Path(), writer.Errno()));
                return;
            }
            std::lock_guard<std::mutex> guard(lock);
            // Cleared after the file is closed, so a reader that sees false on a normal stop finds
            // the file complete.
            status.recording = false;
            return;
        }
    }
}

bool CCaptureRecorder::Start(const std::string& path, const CaptureInterface& iface, const CaptureRing& ring,
                             ErrorCallback onError)
{
    // Also joins a thread that ended by itself after an error; assigning to a joinable std::thread
    // would terminate the program. From here to the new thread, the worker's fields can be set
    // without the lock.
    Stop();
    Impl& d = *m_impl;
    d.path = path;
    d.iface = iface;
    d.ring = ring;
    d.sequence = 0;
    d.closedBytes = 0;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.status = Status();
        d.lastError.clear();
        d.queue.clear();
        d.queuedBytes = 0;
        d.stop = false;
    }
    if (ring.IsRing())
        d.TakeOverEarlierFiles();
    // The first file is created here, so a folder that cannot be written is refused at once (with
    // the result, not the callback).
    d.onError = {};
    if (!d.OpenNext())
        return false;
    d.onError = std::move(onError);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // Packets that arrive before this point are ignored and not counted as dropped.
        d.accepting = true;
        d.status.recording = true;
    }
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void CCaptureRecorder::Stop()
{
    Impl& d = *m_impl;
    // True for a recorder never started, already stopped, or whose Start failed to open a file.
    if (!d.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.accepting = false;
        d.stop = true;
    }
    d.wake.notify_all();
    d.thread.join();
}

void CCaptureRecorder::OnCapturePacket(const CapturePacket& packet)
{
    Impl& d = *m_impl;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.accepting)
            return;
        // A 20-byte telegram without a problem text costs 84, so the 781st waiting packet passes
        // 65536 and wakes the thread.
        const std::size_t cost = packet.bytes.size() + packet.problem.size() + kPacketOverhead;
        if (d.queuedBytes + cost > kMaxQueuedBytes)
        {
            // The new packet is lost, not the oldest, so what is already queued stays in order.
            ++d.status.dropped;
            return;
        }
        d.queue.push_back(packet);
        d.queuedBytes += cost;
        wake = d.queuedBytes >= kWakeBytes;
    }
    if (wake)
        d.wake.notify_one();
}

bool CCaptureRecorder::IsRecording() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->status.recording;
}

CCaptureRecorder::Status CCaptureRecorder::CurrentStatus() const
{
    // The copy is made under the lock, so its counters and file list belong to the same moment.
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->status;
}

std::string CCaptureRecorder::LastError() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->lastError;
}

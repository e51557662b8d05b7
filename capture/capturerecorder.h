#pragma once
// CCaptureRecorder: writes the packets it is handed to pcapng files, off the threads that hand them
// over. OnCapturePacket (the sink) only appends to a queue under a short lock; the recorder's own
// thread takes the queue, writes, flushes at least once a second (a crash or power loss loses at
// most the last second), and with a ring starts the next file when the current one reached its size,
// deleting the oldest when the ring holds its number of files. Ring file names are built like a
// capture tool's: "<base>_<5-digit sequence>_<YYYYmmddHHMMSS><ext>" beside the given path.
//
// On a write error (full disk, removed medium, read-only folder) the recorder stops: it drops the
// queue, refuses further packets and reports one message through the error callback. The link never
// waits for the disk: a queue that is over its limit drops the packet and counts it.
//
// Threads: Start, Stop and the destructor on the owner's thread. OnCapturePacket on any thread
// (reader, timer, GUI), never blocking on I/O. The error callback runs on the recorder's thread;
// it must not call Stop (a Qt owner emits a queued signal). Status and IsRecording on any thread.
// Guarded by the recorder's one lock (Impl::lock): the queue and its size, the accepting and stop
// flags, the status and the last message. It is a leaf: the thread takes the queue out under it and
// writes after leaving it, and the callback runs unlocked. The writer and the ring's sequence are the
// recorder thread's alone (and Start's, before the thread runs).

#include "capture/capturesink.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Ring of capture files. A size of 0 keeps one file without limit; a count of 0 keeps every file.
struct CaptureRing
{
    std::uint64_t fileSizeBytes = 0; // a new file is started when the current one reaches this
    unsigned fileCount = 0;          // at most this many files; the oldest is deleted for a new one
    bool IsRing() const { return fileSizeBytes > 0; }
};

class CCaptureRecorder : public CCaptureSink
{
public:
    using ErrorCallback = std::function<void(const std::string& message)>;

    // Most bytes waiting for the disk before packets are dropped (many minutes of a busy line).
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(16) << 20;
    // The thread writes what is queued at least this often.
    static constexpr int kFlushIntervalMs = 1000;

    struct Status
    {
        bool recording = false;
        std::string currentFile;        // the file being written
        std::vector<std::string> files; // the ring's files, oldest first
        std::uint64_t packets = 0;      // written, over all files
        std::uint64_t bytes = 0;        // written, over all files (headers included)
        std::uint64_t fileBytes = 0;    // of the current file
        std::uint64_t dropped = 0;      // packets lost to a full queue
        std::string error;              // the message of a stop on error, else empty
    };

    CCaptureRecorder();
    ~CCaptureRecorder() override; // Stop()

    // Opens the first file (path itself, or the first ring file beside it) and starts the thread.
    // False with the message in LastError() when the file cannot be created.
    bool Start(const std::string& path, const CaptureInterface& iface, const CaptureRing& ring,
               ErrorCallback onError = {});
    // Writes what is queued, closes the file and joins the thread. Idempotent.
    void Stop();
    // Queues one packet (sink; any thread, never waits for the disk).
    void OnCapturePacket(const CapturePacket& packet) override;

    bool IsRecording() const;
    Status CurrentStatus() const;
    std::string LastError() const;

    // The name of ring file `sequence` started at `unixSeconds` (local time) for a path.
    static std::string RingFileName(const std::string& path, unsigned sequence, std::int64_t unixSeconds);
    // The message for a failed write or create (errno) on a file: says full disk, removed medium or
    // read-only folder when that is the cause.
    static std::string FailureMessage(const std::string& file, int error);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

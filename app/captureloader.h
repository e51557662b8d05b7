#pragma once
// CCaptureLoader reads a capture file on a thread of its own and turns its packets into the trace
// table's rows at one level, so opening a file of any size never stops the window. It keeps only
// the newest rows up to the table's row limit, and the packets those rows came from: memory follows
// what the table will show, not the size of the file. Only regular files are read (a FIFO or a
// device would block the reader or never end). A file damaged after some packets gives those
// packets and the reader's message, as sarvik-trace show does; one without any is refused.
//
// Threads: Start, Cancel, Progress, TakeResult and the destructor on the GUI thread; the load on
// the loader's thread. The GUI learns of the end by a timer of its own (Finished), so no Qt object
// is touched off the GUI thread. Shared: m_done, m_cancel and m_bytesRead (atomics); m_result is
// the loader thread's until m_done is set, the GUI thread's after it has joined the thread.

#include "capture/capturepacket.h"
#include "trace/capturedecoder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class QTimer;

// What a finished load hands over.
struct CaptureLoad
{
    QString path;
    int level = 0;
    QList<TraceRow> rows;                     // the newest rows, at most the row limit
    std::vector<CapturePacket> packets;       // the packets behind `rows`, oldest first
    std::vector<CaptureInterface> interfaces; // every interface of the file; packets index it
    std::uint64_t filePackets = 0;            // packets in the file (read before any damage)
    std::uint64_t fileRows = 0;               // rows the whole file gives at this level
    std::string error;                        // the reader's message: refused, or damaged after `filePackets`
    bool cancelled = false;

    bool Refused() const { return !cancelled && !error.empty() && filePackets == 0; }
    bool Damaged() const { return !cancelled && !error.empty() && filePackets > 0; }
};

class CCaptureLoader : public QObject
{
    Q_OBJECT
public:
    // A row limit of 0 (no limit) keeps at most this many rows of a capture.
    static constexpr int kMaxRows = 100000;
    // How often the GUI thread looks at the load.
    static constexpr int kPollMs = 50;

    explicit CCaptureLoader(QObject* parent = nullptr);
    ~CCaptureLoader() override; // cancels and joins

    // Reads `path` at `level`, keeping the newest `rowLimit` rows (0: kMaxRows; negative: none).
    // A load still running is cancelled first.
    void Start(const QString& path, int level, int rowLimit);
    // Stops the load; Finished follows with a cancelled result.
    void Cancel();
    bool IsLoading() const { return m_thread.joinable(); }
    // Bytes read so far and the file's size.
    qint64 BytesRead() const { return qint64(m_bytesRead.load()); }
    qint64 FileSize() const { return m_fileSize; }
    // The result, once Finished was emitted.
    CaptureLoad TakeResult() { return std::move(m_result); }

    // The load itself (the loader thread's; a test or benchmark may call it directly).
    static void Load(CaptureLoad& load, int rowLimit, const std::atomic<bool>& cancel,
                     std::atomic<std::uint64_t>& bytesRead);

signals:
    // The load ended (read, refused, damaged or cancelled); TakeResult has it.
    void Finished();
    // Bytes read of the file's size, a few times a second.
    void Progress(qint64 done, qint64 total);

private:
    void Poll();
    void Join();

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<std::uint64_t> m_bytesRead{0};
    qint64 m_fileSize = 0;
    CaptureLoad m_result;
    QTimer* m_poll;
};

/*
 * Reads a capture on a worker thread, while a timer on the GUI thread watches atomics and
 * announces progress and the end. Start resets the shared state and launches Load; when Load
 * returns, m_done is set, and Poll then joins the thread and emits Finished. Only after that may
 * TakeResult touch m_result.
 */
#include "app/captureloader.h"

#include "capture/pcapngreader.h"

#include <QFileInfo>
#include <QTimer>

#include <deque>

namespace
{
// Progress is published every this many packets (an atomic store, cheap but not free).
constexpr unsigned kProgressEveryPackets = 4096;

// A row and the number of the packet it came from.
struct KeptRow
{
    TraceRow row;
    std::uint64_t packet;
};
// A packet and its number in the file.
struct KeptPacket
{
    CapturePacket packet;
    std::uint64_t number;
};
} // namespace

CCaptureLoader::CCaptureLoader(QObject* parent) : QObject(parent), m_poll(new QTimer(this))
{
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &CCaptureLoader::Poll);
}

CCaptureLoader::~CCaptureLoader()
{
    // Raised before joining, or the destructor would wait for the whole file to be read.
    m_cancel = true;
    Join();
}

void CCaptureLoader::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    // Stopping the timer here keeps Poll from emitting Finished a second time, or for a load that
    // Start has replaced.
    m_poll->stop();
}

void CCaptureLoader::Start(const QString& path, int level, int rowLimit)
{
    m_cancel = true;
    Join();
    // Lowered only once the old thread has ended, as it could otherwise miss the request and read
    // on.
    m_cancel = false;
    m_done = false;
    m_bytesRead = 0;
    m_fileSize = QFileInfo(path).size();
    m_result = CaptureLoad();
    m_result.path = path;
    m_result.level = level;
    m_thread = std::thread(
        [this, rowLimit]
        {
            Load(m_result, rowLimit, m_cancel, m_bytesRead);
            // Set last: from here on the GUI thread may take over m_result.
            m_done = true;
        });
    m_poll->start();
}

void CCaptureLoader::Cancel()
{
    m_cancel = true;
}

void CCaptureLoader::Poll()
{
    if (!m_done)
    {
        emit Progress(BytesRead(), m_fileSize);
        return;
    }
    // Joined before the signal, so IsLoading() is already false in the slots, and they may call
    // Start again.
    Join();
    emit Progress(m_fileSize, m_fileSize);
    emit Finished();
}

void CCaptureLoader::Load(CaptureLoad& load, int rowLimit, const std::atomic<bool>& cancel,
                          std::atomic<std::uint64_t>& bytesRead)
{
    // 0 gives 100000, -5 gives 0 and 5000 gives 5000.
    const std::size_t limit = rowLimit == 0  ? std::size_t(kMaxRows)
                              : rowLimit < 0 ? 0
                                             : std::size_t(rowLimit);
    CPcapngReader reader;
    if (!reader.Open(load.path.toStdString(), true))
    {
        load.error = reader.Error();
        return;
    }
    CCaptureDecoder decoder(load.level);
    std::deque<KeptRow> rows;
    std::deque<KeptPacket> packets;
    CapturePacket packet;
    std::uint64_t number = 0;
    while (reader.Next(packet))
    {
        // Packets 0, 4096, 8192 and so on publish the offset and look at the cancel flag.
        if ((number % kProgressEveryPackets) == 0)
        {
            bytesRead = reader.Offset();
            if (cancel)
            {
                load.cancelled = true;
                return;
            }
        }
        // Interfaces are numbered over the whole file, so several sections save back as one.
        packet.interfaceId += static_cast<std::uint32_t>(reader.SectionBase());
        const QList<TraceRow> made = decoder.Rows(packet);
        load.fileRows += std::uint64_t(made.size());
        for (const TraceRow& row : made)
            rows.push_back({row, number});
        while (rows.size() > limit)
            rows.pop_front();
        // With a limit of 3 and two rows per packet, packets 0 to 2 leave one row of packet 1 and
        // both of packet 2, so packet 0 is dropped below.
        if (!rows.empty())
            packets.push_back({packet, number});
        // Packets older than the oldest kept row are behind no row of the table.
        while (!packets.empty() && (rows.empty() || packets.front().number < rows.front().packet))
            packets.pop_front();
        ++number;
    }
    bytesRead = reader.Offset();
    load.filePackets = number;
    load.error = reader.Error();
    load.interfaces = reader.FileInterfaces();
    for (KeptRow& kept : rows)
        load.rows.push_back(std::move(kept.row));
    load.packets.reserve(packets.size());
    for (KeptPacket& kept : packets)
        load.packets.push_back(std::move(kept.packet));
}

/*
 * Shows the state of several upgrade runs as redrawn terminal lines or as plain text lines. A port
 * index picks the entry of m_lines that a call updates under m_lock; the mode then decides whether
 * the call redraws the block, prints a line or stays silent. Message and Redraw share m_drawn,
 * which tells whether the cursor stands just below the block, and so whether to climb before
 * writing.
 */
#include "flashdisplay.h"
#include "sarvikfw.h"

#include <algorithm>

namespace
{
// A port's line is redrawn at most this often while its upload runs; a phase change shows at once.
constexpr auto kRepaint = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;
} // namespace

// The order of ports fixes the index the other methods take, which they use without a range check.
CFlashDisplay::CFlashDisplay(Mode mode, std::vector<std::string> ports) : m_mode(mode)
{
    for (std::string& name : ports)
    {
        PortLine line;
        line.name = std::move(name);
        line.phase = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "waiting"));
        m_lines.push_back(std::move(line));
    }
}

std::string CFlashDisplay::Prefix(std::size_t port) const
{
    return m_lines.size() > 1 ? m_lines[port].name + ": " : std::string();
}

void CFlashDisplay::Message(std::FILE* stream, const std::string& text)
{
    // With three ports drawn the cursor goes up three rows and the message takes the first;
    // clearing m_drawn makes Redraw start on the row below it instead of climbing again, so the
    // block ends one row lower.
    if (m_mode == Mode::kTerminal && m_drawn)
    {
        // Up to the first port line and clear it: the message takes its place, the lines follow.
        std::fprintf(stderr, "\x1b[%zuA\r\x1b[K", m_lines.size());
        std::fflush(stderr);
        m_drawn = false;
    }
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
    if (m_mode == Mode::kTerminal)
        Redraw();
}

std::string CFlashDisplay::LineOf(const PortLine& line) const
{
    std::string text = line.name;
    if (line.osi2 >= 0)
        text += "  " + std::to_string(line.osi2);
    text += "  " + line.phase;
    if (line.progress.total > 0)
    {
        // The product is cut, not rounded: 3 of 8 gives 0.375 * 20 = 7.5, so 7 marks and 13 dots.
        // The clamp keeps both string lengths from going negative.
        const double share = static_cast<double>(line.progress.done) / line.progress.total;
        const int filled = std::clamp(static_cast<int>(share * kBarWidth), 0, kBarWidth);
        text += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
                CUpgradeSequence::ProgressText(line.progress, TrUpgrade);
    }
    return text;
}

void CFlashDisplay::Redraw()
{
    if (m_drawn)
        std::fprintf(stderr, "\x1b[%zuA", m_lines.size());
    // Erasing after the text removes the tail of a longer earlier line; the last newline leaves
    // the cursor below the block, as m_drawn states.
    for (const PortLine& line : m_lines)
        std::fprintf(stderr, "\r%s\x1b[K\n", LineOf(line).c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void CFlashDisplay::Status(std::size_t port, int osi2, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    PortLine& line = m_lines[port];
    line.osi2 = osi2;
    // No tenth equals -1, so the first progress after this status is printed even at 0%.
    line.lastTenth = -1;
    switch (m_mode)
    {
    case Mode::kQuiet:
        return;
    case Mode::kLines:
        std::fprintf(stderr, "%s%s\n", Prefix(port).c_str(), text.c_str());
        std::fflush(stderr);
        return;
    case Mode::kTerminal:
        line.phase = text;
        // A new phase has no upload figures of its own until its first progress.
        line.progress = UpgradeProgress();
        Redraw();
        return;
    }
}

void CFlashDisplay::Phase(std::size_t port, int osi2, const std::string& text)
{
    if (m_mode != Mode::kTerminal)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines[port].osi2 = osi2;
    m_lines[port].phase = text;
    m_lines[port].progress = UpgradeProgress();
    Redraw();
}

void CFlashDisplay::Result(std::size_t port, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Message(stdout, Prefix(port) + text);
}

void CFlashDisplay::Error(std::size_t port, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Message(stderr, "sarvik-fw: " + Prefix(port) + text);
}

void CFlashDisplay::Progress(std::size_t port, int osi2, const UpgradeProgress& progress)
{
    // A zero total would divide by zero below; m_mode is const, so it can be read before locking.
    if (m_mode == Mode::kQuiet || progress.total == 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    PortLine& line = m_lines[port];
    line.osi2 = osi2;
    if (m_mode == Mode::kLines)
    {
        // 4500 of 12000 gives 45000 / 12000 = 3, printed as 30%; 10ull makes the product at least
        // 64 bits wide.
        const int tenth = static_cast<int>(10ull * progress.done / progress.total);
        if (tenth == line.lastTenth)
            return;
        line.lastTenth = tenth;
        std::fprintf(stderr, "%s%3d%%  %s\n", Prefix(port).c_str(), tenth * 10,
                     CUpgradeSequence::ProgressText(progress, TrUpgrade).c_str());
        std::fflush(stderr);
        return;
    }
    // Stored before the time check, so figures skipped here still show when another port's call
    // redraws the block.
    line.progress = progress;
    const auto now = std::chrono::steady_clock::now();
    if (progress.done < progress.total && now - line.lastDraw < kRepaint)
        return;
    line.lastDraw = now;
    Redraw();
}

void CFlashDisplay::Done(std::size_t port, const std::string& phase)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines[port].phase = phase;
    m_lines[port].progress = UpgradeProgress();
    m_lines[port].lastTenth = -1;
    if (m_mode == Mode::kTerminal)
        Redraw();
}

#pragma once
// CUpgradeSequence: the decisions of a firmware upgrade, shared by the window (CFirmwareUpgrade) and the
// command line (sarvik-fw flash). It holds the upgrade state 0 to 7 and decides what every event leads
// to: the switch request over TLS, the hand-over of the serial port, enquiry, erase, the blocks of at most
// 32 bytes, reset, the failures and Retry, what Program refuses, and when a warning is due. It does no
// I/O and owns no timer: it asks its host (CUpgradeHost) to send, to start and stop timers and to show
// what happens, and the host reports back through the event operations below.
//
// Keeping in step with the flasher, whose answers carry no sequence numbers: after the first accepted
// enquiry the line must stay quiet (longer than the latest answer seen, at least one block time-out)
// before the erase; after the erase's answer one enquiry must be answered in time (a flasher still
// erasing answers none) and the line fall quiet before block 1; after the last block's answer the line
// must stay quiet before the reset, where an answer shifted by one command would show. A run (from the
// erase on) with any doubt about the line (COSLProtocol::TakeLineDoubts: a time-out, an early or an
// extra chunk) is not "successful": it is done again from the enquiry, at most kMaxRedoneRuns times,
// and otherwise fails with kFlashMayBeIncomplete.
//
// Driving it (CUpgradeDriver does it for both faces):
//   link and device reports  -> ConnectionChanged, SetDeviceVersion, SetProduct
//   the user                 -> Show (the window opens), LoadImage, CheckProgram / BeginProgram /
//                               StartProgramming (warnings between them), Retry
//   timer expiries           -> SwitchModeFailed (kSwitchMode), StartUpgradeProcess (kFlasherStart),
//                               EndUpgradeProcess (kReset)
//   bootloader results       -> EvaluateCommandResult (COSLProtocol::OnCommandResult, carried over)
// and it calls out through CUpgradeHost: TLS switch request and port hand-over, the flasher commands
// (COSLProtocol's), timers, and OnUpgradeStatus / OnUpgradeProgress for the display.
//
// Threads: none of its own, and no lock. All operations, events and queries alike, are called from one
// thread at a time, and the host's operations are called from inside them on that same thread.
// Both faces run it on CUpgradeDriver, which calls it only under its one lock: from the face's
// thread, from its worker (timers, results) and from the port's reader thread, which evaluates an ACK
// at once and so sends the next block itself. A host must never close the port from the reader
// thread (the driver hands that close to its worker).
//
// Re-entry: a host operation may call back into the sequence synchronously (the window's
// StartingFlashOperations closes the TLS link, whose link-down report comes straight back into
// ConnectionChanged). The sequence sets its state before it calls out, so such a call finds the new
// state; in state 3 that report is ignored.

#include "firmware/bootloader/oslprotocol.h"
#include "transport/bytes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class CFirmwareImage;

// The connected product as the sequence needs it (from the product table of the device's bridge).
struct UpgradeProduct
{
    std::string identifier;        // compared with the product named in a package's manifest
    std::uint32_t productCode = 0; // 2: erase command 0xAA; any other code: 0xAB
    std::uint32_t addressMode = 0; // 0: 24-bit block addresses, S2 records; 1: 32-bit, S3 records
};

// The one-shot timers the host keeps for the sequence; each expiry is reported by one event.
enum class UpgradeTimer
{
    kSwitchMode,   // 3000 ms for the device to drop the link after the switch request: SwitchModeFailed
    kFlasherStart, // 1000 ms after the TLS port was released: StartUpgradeProcess
    kReset,        // 2000 ms after the reset command: EndUpgradeProcess
};

// What the display shows after an event: one row of the view table (View()).
enum class UpgradeStatus
{
    kIdle,                    // state 0 entered: nothing in progress, or the link is down
    kConnected,               // state 1 entered: link up, ready to program
    kSwitching,               // state 2 entered: switch request sent
    kEnablingFlasher,         // state 3 entered: TLS port being released
    kErasing,                 // state 5 entered
    kUploading,               // state 6 entered
    kResetting,               // state 7 entered
    kSwitchModeFailed,        // the device kept the link for 3000 ms after the switch request
    kNoFlasherAnswer,         // failure in state 4 (no ACK to the enquiries, port not opened, ...)
    kEraseFailed,             // failure in state 5
    kBlockFailed,             // failure in state 6
    kRetrying,                // Retry: enquiry again
    kDone,                    // the 2000 ms after the reset are over; the port is closed
    kRefusedNotConnected,     // Program refused: the link is down
    kRefusedNoFirmware,       // Program refused: no firmware loaded
    kRefusedNoProduct,        // Program refused: the connected product is not known (or was withdrawn)
    kRefusedOtherAddressMode, // Program refused: the image was read for the other address mode
    kRefusedEmptyImage,       // Program refused: the image holds no byte to write
    kResuming,                // resumed with a device waiting in its flasher: enquiry (state 4)
    kRefusedUnknownRate,      // Program refused: the upload rate is none the device can switch to
    kRedoing,                 // the flasher's answers were ambiguous: erase and every block again
    kFlashMayBeIncomplete,    // still ambiguous after the redone runs: the flash may be incomplete
    kRefusedRawSocket,        // Program refused: the port is a raw socket, which cannot set the flasher's line
};

// What Program refuses (kNone: it may go ahead).
enum class ProgramRefusal
{
    kNone,
    kBusy,             // a switch request or an upload is under way
    kNotConnected,     // the TLS link is down
    kNoFirmware,       // nothing loaded (or the last load failed)
    kNoProduct,        // the connected product is not known, so neither erase command nor address mode is
    kOtherAddressMode, // the image was read for a product of the other address mode: load it again
    kEmptyImage,       // the image has no segment (or only empty ones): no block to send
    kUnknownRate,      // the upload rate is none of the device's codes: the switch would name another
    kRawSocket,        // a raw socket (socket://) keeps the server's line settings: the flasher's 8N1 cannot be set
};

// Why the last failure happened, beyond the step it ended (for messages that say more than the status).
enum class FailureCause
{
    kNone,
    kPortNotOpened, // OpenPort failed: the port is busy or gone
    kNotSent,       // the port refused the first transmission of the command
    kRefused,       // the flasher's answer was not ACK, and no retry was left (OSL_NAK)
    kNoAnswer,      // no answer in time, and no retry was left (OSL_TIMEOUT)
    kNoBlock,       // the image gave no block to send
    kImageChanged,  // the image is not the one programming started with: not every block was written
    kAmbiguous,     // the flasher's answers could not be matched to the commands (late, early, extra)
    kNoisyLine,     // the line did not fall quiet within its budget
};

// Effect of a status on one control of the display.
enum class UpgradeControl : std::uint8_t
{
    kKeep,
    kEnable,
    kDisable,
};
enum class UpgradeRetry : std::uint8_t
{
    kKeep,
    kHide,
    kShowAsDefault, // shown, and the default button
};
enum class UpgradeProgressEffect : std::uint8_t
{
    kKeep,
    kZero,  // value 0
    kRange, // minimum 0, maximum the image's total, value 0 (values follow through OnUpgradeProgress)
    kFull,  // value at its maximum
};

// One row of the view table: the status line and what the status does to the controls.
struct UpgradeView
{
    UpgradeStatus status;
    const char* richText;  // the window's status line (rich text)
    const char* plainText; // the same words without markup, for a terminal
    UpgradeControl load;   // "Load.."
    UpgradeControl program;
    UpgradeControl close;
    UpgradeRetry retry;
    bool closeIsDefault; // the Close button becomes the default button
    std::optional<bool> closable;
    UpgradeProgressEffect progress;
    bool resetDeviceLabels; // the device's versions read "unknown" again
};

// Bytes written so far and what is left of the upload.
struct UpgradeProgress
{
    std::uint32_t done = 0;  // data bytes handed to the flasher (the block in flight included)
    std::uint32_t total = 0; // data bytes of the image
    std::chrono::milliseconds elapsed{0};
    // Time left at the rate so far; empty until a rate can be told (the first acknowledged block).
    std::optional<std::chrono::milliseconds> remaining;
};

// What the sequence asks of the side it runs on (the window, or a command-line tool).
class CUpgradeHost
{
public:
    virtual ~CUpgradeHost() = default;

    // Settings, read at the moment of use: the upload rate in bits per second (firmware/baudrate) and
    // the serial device the TLS link uses (interface/device), which the flasher then takes over.
    virtual int UploadBaudRate() = 0;
    virtual std::string PortName() = 0;

    // Asks the device over the TLS link to start its firmware flasher (device-side port codes).
    virtual void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) = 0;
    // Close the TLS link and its port now: the flasher port opens on the same device.
    virtual void StartingFlashOperations() = 0;

    // One-shot timers; starting one that runs restarts it. Each expiry is reported by its event.
    virtual void StartTimer(UpgradeTimer timer, int ms) = 0;
    virtual void StopTimer(UpgradeTimer timer) = 0;

    // The bootloader protocol (COSLProtocol's operations): true when the command was started. Each
    // started command but the reset ends with one EvaluateCommandResult, never from inside the call.
    virtual bool OpenPort(const std::string& portName, int baudIndex) = 0;
    virtual void ClosePort() = 0;
    virtual bool SendEnquiry(std::uint32_t retries) = 0;
    virtual bool SendEraseAA(std::uint32_t retries) = 0;
    virtual bool SendEraseAB(std::uint32_t retries) = 0;
    virtual bool WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                            std::uint32_t retries) = 0;
    virtual bool ResetDevice() = 0;
    // Waits for a line quiet for quietMs, within budgetMs (COSLProtocol::WaitForQuietLine): its result
    // is OSL_ACK when quiet, OSL_NAK when the budget ran out. The doubts about the line collected since
    // the last call (COSLProtocol::LineDoubt bits), and the longest answer time seen (ms).
    virtual bool WaitForQuietLine(int quietMs, int budgetMs) = 0;
    virtual std::uint32_t TakeLineDoubts() = 0;
    virtual int LatestAnswerMs() = 0;

    // Display: a new status (apply its view), and the upload's progress after every block sent.
    virtual void OnUpgradeStatus(const UpgradeView& view) = 0;
    virtual void OnUpgradeProgress(const UpgradeProgress& progress) = 0;
};

class CUpgradeSequence
{
public:
    // Upgrade states.
    enum State : std::uint32_t
    {
        kIdle = 0,              // nothing in progress, or the link is down
        kConnected = 1,         // link up, ready to program
        kSwitching = 2,         // switch request sent, waiting for the link to drop
        kEnablingFlasher = 3,   // TLS port being released, 1000 ms pause
        kWaitingForFlasher = 4, // enquiry running
        kErasing = 5,           // erase command running
        kUploading = 6,         // one block at a time
        kResetting = 7,         // reset sent, 2000 ms pause
    };

    // Budgets and times of the sequence.
    static constexpr std::uint32_t kEnquiryRetries = 150; // 151 enquiries 100 ms apart
    static constexpr std::uint32_t kEraseRetries = 3;
    static constexpr std::uint32_t kBlockRetries = 3;
    static constexpr std::size_t kMaxBlockBytes =
        32; // data bytes per block (the tools cut the image with it too)
    static constexpr int kSwitchModeMs = 3000;
    static constexpr int kFlasherStartMs = 1000;
    static constexpr int kResetMs = 2000;
    static constexpr std::uint32_t kEraseAAProductCode = 2; // the product whose flasher takes 0xAA
    // Points where the sequence makes sure the line is in step with it: the line must stay quiet for
    // at least one block time-out (and longer than the latest answer seen before the erase), within a
    // budget of kQuietBudgetFactor times that; after the erase one enquiry must be answered in time.
    static constexpr int kQuietMs = 1000;
    static constexpr int kQuietBudgetFactor = 5;
    static constexpr std::uint32_t kEraseCheckRetries = 3;
    // A run (erase and every block) with ambiguous answers is done again at most this often.
    static constexpr std::uint32_t kMaxRedoneRuns = 2;

    // Texts of the warnings (the window shows them in its warning dialogs).
    static const char* const kBaudRateWarningText;
    static const char* const kOutdatedWarningText;
    static const char* const kOutdatedInFlasherWarningText; // the device waits in its flasher
    static const char* const kFileVersionUnknownText;       // lines added to the outdated warning
    static const char* const kDeviceVersionUnknownText;
    static const char* const kProgStartWarningText;
    // Device version text before a report (and after the link went down).
    static const char* const kUnknownVersion;

    // The image is not owned; it must outlive the sequence. The host must outlive it too.
    CUpgradeSequence(CUpgradeHost& host, CFirmwareImage& image);

    // ---- Reports from the device side ----
    // The TLS link came up or went down.
    void ConnectionChanged(bool bConnected);
    // The device's versions (as reported over TLS).
    void SetDeviceVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                          int nSWVRelease);
    // The identified product, or none (not identified, or withdrawn).
    void SetProduct(std::optional<UpgradeProduct> product);

    // ---- The user ----
    // The upgrade window opens: state 1 when connected, else state 0.
    void Show();
    // Loads a package (or with rawHexAllowed a raw S-record file) for the product's address mode; on
    // CFirmwareException (rethrown) the firmware counts as not loaded. False, and nothing loaded or
    // changed, while no product is known.
    bool LoadImage(const std::string& path, bool rawHexAllowed);
    // For a driver that fills the image itself (the image's own Load, or ParseRecords): whether it holds
    // a loaded firmware now.
    void SetFirmwareLoaded(bool loaded) { m_firmwareLoaded = loaded; }
    // What Program would refuse now.
    ProgramRefusal CheckProgram() const;
    // What StartFromFlasher would refuse now (the link is not needed; kBusy also while connected).
    ProgramRefusal CheckFromFlasher() const;
    // Program's first step: the state number becomes 1 (the warnings follow, before StartProgramming).
    void BeginProgram();
    // Starts the upgrade (state 2) unless CheckProgram refuses, which is shown as its status; the
    // product is taken for the whole upgrade here, so a later withdrawal cannot change it midway.
    bool StartProgramming();
    // After a failure: enquiry again, then erase and the whole upload. False when there is nothing to
    // retry.
    bool Retry();
    // A device left in its flasher (an upload that did not end, a switch the link missed): without the
    // TLS link, with the product chosen by the user (SetProduct) and an image loaded for it, the
    // upgrade starts at the enquiry (state 4) on the port at the upload rate, then erase, blocks and
    // reset as usual. Refused (false, shown as for Program) while connected or when Program would be.
    bool StartFromFlasher();
    // The upgrade window was closed: an ended, failed or given-up upgrade is over (no Retry, and a
    // later link drop starts nothing). Ignored while busy (the window cannot close then).
    void WindowClosed();

    // ---- Timer expiries and bootloader results ----
    void SwitchModeFailed();
    void StartUpgradeProcess();
    void EndUpgradeProcess();
    void EvaluateCommandResult(COSLProtocol::OSL_RESULT res);

    // ---- Conditions of the warnings ----
    // The upload rate is above the rate the device works at: on site that may not reach the device.
    static bool BaudRateWarningDue(int operatingBaudRate, int uploadBaudRate);
    // A firmware is loaded and is not newer than the device's software (also when either version text is
    // unreadable: a raw file, a device that has not reported).
    bool IsOutdated() const;
    // The window's outdated-firmware warning is due: a firmware is loaded that is not newer than the
    // device's software, also when either version is unknown (a raw S-record file: "unknown due to
    // hex file"; no device connected, or one waiting in its flasher).
    bool OutdatedWarningDue() const;
    // The package's manifest names a product that is not the connected one (raw files name none).
    bool IsOtherProduct() const;
    // A face's translation of a text marked in CFirmwareUpgrade's context (UTF-8 in, UTF-8 out).
    using Translate = std::string (*)(const char* source);
    // The text itself: English.
    static std::string Untranslated(const char* source) { return source; }
    // Text of the wrong-product warning, naming both.
    std::string OtherProductWarningText(Translate inLanguage = Untranslated) const;
    // The outdated warning's text, with a line for each version that is unknown (OutdatedWarningDue);
    // deviceInFlasher: the device waits in its flasher, so nothing runs on it that could be compared.
    std::string OutdatedWarningText(bool deviceInFlasher, Translate inLanguage = Untranslated) const;

    // ---- Queries ----
    std::uint32_t CurrentState() const { return m_state; }
    bool IsConnected() const { return m_connected; }
    bool IsFirmwareLoaded() const { return m_firmwareLoaded; }
    const std::optional<UpgradeProduct>& Product() const { return m_product; }
    // "a.b.c" of the last report, or kUnknownVersion.
    const std::string& DeviceSoftwareVersion() const { return m_deviceSoftwareVersion; }
    const std::string& DeviceHardwareVersion() const { return m_deviceHardwareVersion; }
    // From StartProgramming until a failure or the end: the dialog must not close, the port is busy.
    bool IsBusy() const { return m_busy; }
    // True between a failure and the next Retry or state change that leaves it.
    bool CanRetry() const { return m_retryable; }
    FailureCause LastFailureCause() const { return m_failureCause; }
    // Runs of the upgrade now under way (or last ended) done again because their answers were
    // ambiguous.
    std::uint32_t RedoneRuns() const { return m_redoneRuns; }
    UpgradeProgress Progress() const;

    // The row of the view table for a status.
    static const UpgradeView& View(UpgradeStatus status);
    // Time left for `total - done` bytes at the rate done/elapsed; empty when no rate can be told yet.
    static std::optional<std::chrono::milliseconds> EstimateRemaining(std::uint32_t done, std::uint32_t total,
                                                                      std::chrono::milliseconds elapsed);
    // "12,288 of 65,536 bytes, 0:07 left" (the time part only when known).
    static std::string ProgressText(const UpgradeProgress& progress, Translate inLanguage = Untranslated);

private:
    using Clock = std::chrono::steady_clock;

    // Sets the state and shows its status; the actions of the state follow.
    void Enter(State state);
    void Status(UpgradeStatus status);
    // Ends the running step: port closed, state 0, the red text, Retry offered.
    void Fail(UpgradeStatus status, FailureCause cause);
    // State 4: opens the flasher port and sends the enquiry.
    void StartFlasher();
    // Sends the next block (state 6); false when none is left.
    bool SendNextBlock();
    void ReportProgress();
    // Shows a refusal of Program; true when there was none.
    bool ShowRefusal(ProgramRefusal refusal);
    // What both starts check after their own first condition: a loaded image for the product's
    // address mode, with data, and an upload rate the device has a code for.
    ProgramRefusal CheckImageAndRate() const;
    // Takes the size and block count of the image as programming starts: "successful" needs them all.
    void TakeImageMeasure();
    static FailureCause CauseOf(COSLProtocol::OSL_RESULT res);
    // Where a state stands between its commands and the checks of the line around them.
    enum class Step
    {
        kCommand,           // the state's own command (enquiry series, erase, blocks)
        kQuietBeforeErase,  // state 4: late or repeated enquiry answers die away
        kEraseCheck,        // state 5: one enquiry answered in time (an erasing flasher does not)
        kQuietBeforeBlocks, // state 5
        kQuietBeforeReset,  // state 6: a shifted answer would show here
    };
    // Starts a quiet-line wait as `step`; false (and the failure shown) when it cannot start.
    bool WaitQuiet(Step step, int quietMs, UpgradeStatus failure);
    // The run cannot be trusted: erase and every block again, or fail when the redone runs are spent.
    void RedoOrFail(FailureCause cause);
    void CollectDoubts();

    CUpgradeHost& m_host;
    CFirmwareImage& m_image;
    std::uint32_t m_state = kIdle;
    bool m_connected = false;
    bool m_firmwareLoaded = false;
    bool m_busy = false;
    bool m_switchPending = false; // the switch timer runs (state 2 before SwitchModeFailed)
    bool m_retryable = false;
    FailureCause m_failureCause = FailureCause::kNone;
    std::optional<UpgradeProduct> m_product; // as last reported
    UpgradeProduct m_target;                 // the product of the running upgrade
    std::string m_deviceSoftwareVersion;
    std::string m_deviceHardwareVersion;
    // Upload: bytes handed out so far, of the total; the time of the first block and of the last ACK.
    std::uint32_t m_done = 0;
    std::uint32_t m_total = 0;
    std::uint32_t m_acked = 0;
    std::uint32_t m_blocksAcked = 0;
    std::uint32_t m_programTotal = 0;  // data bytes of the image when programming started
    std::uint32_t m_programBlocks = 0; // its blocks
    Step m_step = Step::kCommand;
    std::uint32_t m_runDoubts = 0; // of the running run (from the erase on)
    std::uint32_t m_redoneRuns = 0;
    Clock::time_point m_uploadStart{};
    Clock::time_point m_lastAck{};
};

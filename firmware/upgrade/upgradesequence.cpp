/*
 * Carries an upgrade through its states, acting on the device and the display only through the
 * host. StartProgramming first has the device switched to its flasher, while StartFromFlasher and
 * Retry open the port directly; then enquiry, erase, blocks and reset follow, each started by the
 * result of the one before in EvaluateCommandResult. A table of views gives each status its texts,
 * button states and progress effect. The line must fall quiet before the erase, the blocks and the
 * reset, and a run whose answers are in doubt is repeated or failed, not shown as done. Nothing
 * here locks, so the host must make its calls one at a time.
 */
#include "firmware/upgrade/upgradesequence.h"

#include "firmware/image/ctext.h"
#include "firmware/image/firmwareimage.h"
#include "transport/baudrate.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <vector>

// The texts the window shows translated (CFirmwareUpgrade's context) are marked for lupdate; without
// Qt the marker is the text itself.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, text) text
#endif

namespace
{
// `text` with %1, %2, ... replaced by `args` in one pass (an argument holding "%2" stays as it is).
std::string Substituted(const std::string& text, std::initializer_list<std::string> args)
{
    const std::vector<std::string> values(args);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // With the values 4,096 and 12,288, "%1 of %2 bytes" becomes "4,096 of 12,288 bytes". A
        // number without a matching value and a lone percent sign are copied as they stand. Only
        // one digit is read, so "%10" is the first value followed by a 0.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            static_cast<std::size_t>(text[i + 1] - '1') < values.size())
        {
            out += values[static_cast<std::size_t>(text[i + 1] - '1')];
            ++i;
        }
        else
            out += text[i];
    }
    return out;
}

using C = UpgradeControl;
using R = UpgradeRetry;
using P = UpgradeProgressEffect;
using S = UpgradeStatus;
// A view with no value leaves the window as closable as it was; the refusals use it, since they do
// not change what is going on.
constexpr std::optional<bool> kKeepClosable = std::nullopt;

// status, rich text (the window), plain text (a terminal), Load, Program, Close, Retry, Close default,
// closable, progress, device labels reset. In the order of UpgradeStatus.
constexpr UpgradeView kViews[] = {
    {S::kIdle, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "unknown"), "unknown", C::kEnable, C::kDisable,
     C::kEnable, R::kHide, false, true, P::kZero, true},
    {S::kConnected,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='#009933'>Connected to target device</font>"),
     "Connected to target device", C::kEnable, C::kKeep, C::kEnable, R::kHide, false, true, P::kZero, false},
    {S::kSwitching, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Switching device to programming mode ..."),
     "Switching device to programming mode ...", C::kDisable, C::kDisable, C::kDisable, R::kKeep, false,
     false, P::kKeep, false},
    // From the switch request to the end or a failure, Load, Program and Close stay locked whichever
    // way the state was reached.
    {S::kEnablingFlasher,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Enabling firmware flasher of target device ..."),
     "Enabling firmware flasher of target device ...", C::kDisable, C::kDisable, C::kDisable, R::kHide, false,
     false, P::kKeep, false},
    {S::kErasing, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Erasing flash, do <b>not</b> disconnect ..."),
     "Erasing flash, do not disconnect ...", C::kDisable, C::kDisable, C::kDisable, R::kHide, false, false,
     P::kKeep, false},
    {S::kUploading, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Uploading firmware, do <b>not</b> disconnect ..."),
     "Uploading firmware, do not disconnect ...", C::kDisable, C::kDisable, C::kDisable, R::kHide, false,
     false, P::kRange, false},
    {S::kResetting,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "<font color='#009933'>Upgrade successful, resetting device ...</font>"),
     "Upgrade successful, resetting device ...", C::kDisable, C::kDisable, C::kDisable, R::kHide, false,
     false, P::kFull, false},
    {S::kSwitchModeFailed,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "<font color='red'>Failed to switch device to programming mode!</font>"),
     "Failed to switch device to programming mode!", C::kEnable, C::kEnable, C::kEnable, R::kKeep, false,
     true, P::kKeep, false},
    {S::kNoFlasherAnswer,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>No valid answer from firmware flasher!</font>"),
     "No valid answer from firmware flasher!", C::kDisable, C::kDisable, C::kEnable, R::kShowAsDefault, false,
     true, P::kKeep, false},
    {S::kEraseFailed,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>Failed to erase flash!</font>"),
     "Failed to erase flash!", C::kDisable, C::kDisable, C::kEnable, R::kShowAsDefault, false, true, P::kKeep,
     false},
    {S::kBlockFailed,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>Failed to write data block to flash!</font>"),
     "Failed to write data block to flash!", C::kDisable, C::kDisable, C::kEnable, R::kShowAsDefault, false,
     true, P::kKeep, false},
    {S::kRetrying, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Trying to reconnect ..."),
     "Trying to reconnect ...", C::kDisable, C::kDisable, C::kDisable, R::kHide, true, false, P::kZero,
     false},
    {S::kDone,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "<font color='#009933'>All done, please close this window now</font>"),
     "All done, please close this window now", C::kKeep, C::kKeep, C::kEnable, R::kKeep, true, true, P::kKeep,
     false},
    {S::kRefusedNotConnected,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>Not connected to target device!</font>"),
     "Not connected to target device!", C::kKeep, C::kDisable, C::kKeep, R::kKeep, false, kKeepClosable,
     P::kKeep, false},
    {S::kRefusedNoFirmware,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>No firmware loaded!</font>"),
     "No firmware loaded!", C::kKeep, C::kDisable, C::kKeep, R::kKeep, false, kKeepClosable, P::kKeep, false},
    {S::kRefusedNoProduct,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "<font color='red'>The connected device couldn't be determined.</font>"),
     "The connected device couldn't be determined.", C::kKeep, C::kDisable, C::kKeep, R::kKeep, false,
     kKeepClosable, P::kKeep, false},
    {S::kRefusedOtherAddressMode,
     QT_TRANSLATE_NOOP(
         "CFirmwareUpgrade",
         "<font color='red'>The firmware was read for another device, please load it again!</font>"),
     "The firmware was read for another device, please load it again!", C::kKeep, C::kDisable, C::kKeep,
     R::kKeep, false, kKeepClosable, P::kKeep, false},
    {S::kRefusedEmptyImage,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "<font color='red'>The firmware holds no data to program!</font>"),
     "The firmware holds no data to program!", C::kKeep, C::kDisable, C::kKeep, R::kKeep, false,
     kKeepClosable, P::kKeep, false},
    {S::kResuming,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Resuming in the firmware flasher of the device ..."),
     "Resuming in the firmware flasher of the device ...", C::kDisable, C::kDisable, C::kDisable, R::kHide,
     true, false, P::kZero, false},
    {S::kRefusedUnknownRate,
     QT_TRANSLATE_NOOP(
         "CFirmwareUpgrade",
         "<font color='red'>The firmware upload rate is not one the device knows, please choose "
         "another in Options!</font>"),
     "The firmware upload rate is not one the device knows, please choose another in Options!", C::kKeep,
     C::kDisable, C::kKeep, R::kKeep, false, kKeepClosable, P::kKeep, false},
    {S::kRedoing,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "The answers of the firmware flasher were ambiguous, programming the flash again ..."),
     "The answers of the firmware flasher were ambiguous, programming the flash again ...", C::kDisable,
     C::kDisable, C::kDisable, R::kHide, false, false, P::kZero, false},
    {S::kFlashMayBeIncomplete,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "<font color='red'>The flash may be incomplete: the answers of the firmware flasher "
                       "could not be matched to the commands. The device waits in its flasher: program "
                       "it again (Retry, or resume from the flasher).</font>"),
     "The flash may be incomplete: the answers of the firmware flasher could not be matched to the "
     "commands. The device waits in its flasher: program it again (Retry, or resume from the flasher).",
     C::kDisable, C::kDisable, C::kEnable, R::kShowAsDefault, false, true, P::kKeep, false},
    {S::kRefusedRawSocket,
     QT_TRANSLATE_NOOP(
         "CFirmwareUpgrade",
         "<font color='red'>The firmware upgrade cannot run over a raw socket (socket://): the server keeps the "
         "link's 8E1 while the flasher needs 8N1 at the upload rate. Please use the server's RFC 2217 mode "
         "(rfc2217://)!</font>"),
     "The firmware upgrade cannot run over a raw socket (socket://): the server keeps the link's 8E1 while the "
     "flasher needs 8N1 at the upload rate. Please use the server's RFC 2217 mode (rfc2217://)!",
     C::kKeep, C::kDisable, C::kKeep, R::kKeep, false, kKeepClosable, P::kKeep, false},
};

// Status shown when entering a state; state 4 has none of its own (the text before it stays).
constexpr UpgradeStatus kEntryStatus[] = {S::kIdle, S::kConnected, S::kSwitching, S::kEnablingFlasher,
                                          S::kIdle, S::kErasing,   S::kUploading, S::kResetting};

// The numbers are joined without padding, 2, 10 and 3 giving "2.10.3". The software text made here
// is what the image's version is compared with.
std::string VersionText(int a, int b, int c)
{
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// 262144 -> "262,144"
std::string Grouped(std::uint32_t n, const std::string& separator)
{
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion does not shift the positions still to come, whatever
    // the separator's length: 1234567 becomes "1234,567" and then "1,234,567". The index is signed
    // because "12" starts at -1, which must end the loop at once.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), separator);
    return digits;
}
} // namespace

const char* const CUpgradeSequence::kBaudRateWarningText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade",
    "The baudrate to upload the firmware is higher then the operating baudrate of the device.\nFor on-site "
    "programming it is highly advised to use an upload baudrate that is lower or equal to the operating "
    "baudrate of the device.");
const char* const CUpgradeSequence::kOutdatedWarningText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade",
    "The firmware you loaded from the file isn't' more recent then the one running on the device "
    "connected.\nDowngrading a device is supported but not advised.");
const char* const CUpgradeSequence::kOutdatedInFlasherWarningText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade",
    "The firmware you loaded from the file may not be more recent than the one of the device: the "
    "device waits in its firmware flasher, so its version is unknown.\nDowngrading a device is supported "
    "but not advised.");
const char* const CUpgradeSequence::kFileVersionUnknownText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade", "The version of the firmware file is unknown: a raw S-record file names none.");
const char* const CUpgradeSequence::kDeviceVersionUnknownText =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The version of the device is unknown: no device is connected.");
const char* const CUpgradeSequence::kProgStartWarningText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade",
    "Make sure the device is connected properly and powerd by a failsafe supply. Do not disconnect or power "
    "off the device during programming! Any interruption of the programming sequence will leave the device "
    "in defective state.\n\nDo you really want to continue ?");
// Also serves as a marker: OutdatedWarningText compares the device's version with this text to
// find out whether one was ever reported.
const char* const CUpgradeSequence::kUnknownVersion = "unknown";

// View uses the status as a plain index into kViews, so a row out of place would show another
// status's text and buttons. The size test names the last status, so a status added behind it has
// to take its place here.
constexpr bool ViewsInOrder()
{
    for (std::size_t i = 0; i < std::size(kViews); ++i)
        if (static_cast<std::size_t>(kViews[i].status) != i)
            return false;
    return std::size(kViews) == static_cast<std::size_t>(UpgradeStatus::kRefusedRawSocket) + 1;
}
static_assert(ViewsInOrder(), "one view per status, in the order of UpgradeStatus");

CUpgradeSequence::CUpgradeSequence(CUpgradeHost& host, CFirmwareImage& image)
    : m_host(host), m_image(image), m_deviceSoftwareVersion(kUnknownVersion),
      m_deviceHardwareVersion(kUnknownVersion)
{
}

const UpgradeView& CUpgradeSequence::View(UpgradeStatus status)
{
    return kViews[static_cast<std::size_t>(status)];
}

void CUpgradeSequence::Status(UpgradeStatus status)
{
    const UpgradeView& view = View(status);
    // The labels are reset before the host is told, because the driver copies both versions into
    // its snapshot during that call. Only the view of kIdle asks for it.
    if (view.resetDeviceLabels)
    {
        m_deviceSoftwareVersion = kUnknownVersion;
        m_deviceHardwareVersion = kUnknownVersion;
    }
    m_host.OnUpgradeStatus(view);
}

// Sets the state, shows its status and then does the state's work. The comparisons and the index
// into kEntryStatus rest on the numeric order of State. kWaitingForFlasher is set directly by
// StartFlasher and RedoOrFail instead, since its table entry would show the idle view.
void CUpgradeSequence::Enter(State state)
{
    m_state = state;
    m_busy = state >= kSwitching;
    // Going idle or connected this way withdraws the offer to retry. Fail therefore sets kIdle by
    // hand.
    if (state <= kConnected)
    {
        m_retryable = false;
        m_switchPending = false;
    }
    // Shown before the state's work begins, so that progress or a failure arising from that work
    // is reported after it. The driver also relies on this to let the first progress value of an
    // upload through.
    Status(kEntryStatus[state]);
    switch (state)
    {
    case kSwitching:
    {
        m_busy = true;
        m_switchPending = true;
        // Limits the wait for the device to drop the link, which is the sign that it has switched.
        // If the drop does not come within kSwitchModeMs, SwitchModeFailed gives the switch up.
        m_host.StartTimer(UpgradeTimer::kSwitchMode, kSwitchModeMs);
        m_host.SwitchToFirmwareUploadMode(kDevicePortId, DeviceBaudRateCode(m_host.UploadBaudRate()),
                                          kDevicePortFeatures);
        break;
    }
    case kEnablingFlasher:
        m_switchPending = false;
        m_host.StopTimer(UpgradeTimer::kSwitchMode);
        // Closes the TLS link; its link-down report comes back here in state 3 and is ignored.
        m_host.StartingFlashOperations();
        // A host may report back from within StartingFlashOperations and change the state; the
        // wait for the flasher begins only if it did not.
        if (m_state == kEnablingFlasher)
            m_host.StartTimer(UpgradeTimer::kFlasherStart, kFlasherStartMs);
        break;
    case kErasing:
    {
        // The run starts here: what the line did before (the enquiry series) is not held against it.
        m_host.TakeLineDoubts();
        m_runDoubts = 0;
        m_step = Step::kCommand;
        // The product code selects one of two erase commands. m_target is a copy taken when the
        // run was started, so a SetProduct during the run cannot change the command.
        const bool sent = m_target.productCode == kEraseAAProductCode ? m_host.SendEraseAA(kEraseRetries)
                                                                      : m_host.SendEraseAB(kEraseRetries);
        if (!sent)
            Fail(UpgradeStatus::kEraseFailed, FailureCause::kNotSent);
        break;
    }
    case kUploading:
        m_step = Step::kCommand;
        // A redone run comes through here too, so the image is read from its start and every count
        // begins again. m_done counts the bytes handed over and m_acked those acknowledged;
        // between sending a block and its answer, m_done is ahead by that block.
        m_image.Rewind();
        m_done = 0;
        m_acked = 0;
        m_blocksAcked = 0;
        m_total = m_image.TotalSize();
        m_uploadStart = Clock::now();
        m_lastAck = m_uploadStart;
        // False from SendNextBlock means the image gave no block at all. A refused write returns
        // true and has already gone through Fail, so it is not failed a second time here.
        if (!SendNextBlock() && m_state == kUploading)
            Fail(UpgradeStatus::kBlockFailed, FailureCause::kNoBlock);
        break;
    case kResetting:
        // No answer is awaited; a reset the port refused leaves a flasher that a power cycle restarts.
        m_host.ResetDevice();
        // The port stays open for kResetMs after the reset command; EndUpgradeProcess then closes
        // it and shows the end.
        m_host.StartTimer(UpgradeTimer::kReset, kResetMs);
        break;
    default:
        break;
    }
}

// Ends a run so that it can be retried. The state is set by hand because Enter(kIdle) would
// withdraw the retry and replace the failure text with the idle view. The cause has to be stored
// before Status, since the driver copies it into the report during that call.
void CUpgradeSequence::Fail(UpgradeStatus status, FailureCause cause)
{
    m_host.ClosePort();
    m_state = kIdle;
    m_busy = false;
    m_retryable = true;
    m_failureCause = cause;
    Status(status);
}

void CUpgradeSequence::ConnectionChanged(bool bConnected)
{
    // Noted even when the report is ignored below, because CheckProgram, Show and WindowClosed go
    // by it after the run.
    m_connected = bConnected;
    // From state 4 on the flasher owns the port and the TLS link is closed: a link report can only be
    // stale, and going idle would leave the flasher's port open and the upload without an end.
    if (m_state >= kWaitingForFlasher)
        return;
    if (bConnected)
    {
        Enter(kConnected);
        return;
    }
    if (m_state == kSwitching)
        Enter(kEnablingFlasher); // the device dropped the link: it switched to its flasher
    else if (m_state != kEnablingFlasher)
        Enter(kIdle);
}

// Takes six plain ints, hardware before software; swapped groups would compile and make the
// outdated check compare the wrong version.
void CUpgradeSequence::SetDeviceVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor,
                                        int nSWVMinor, int nSWVRelease)
{
    m_deviceSoftwareVersion = VersionText(nSWVMajor, nSWVMinor, nSWVRelease);
    m_deviceHardwareVersion = VersionText(nHWVMajor, nHWVMinor, nHWVRevision);
}

void CUpgradeSequence::SetProduct(std::optional<UpgradeProduct> product)
{
    m_product = std::move(product);
}

void CUpgradeSequence::Show()
{
    // While an upgrade runs the window keeps showing it.
    if (m_busy)
        return;
    // Enter also clears m_retryable, so showing the window again after a failure withdraws the
    // retry.
    Enter(m_connected ? kConnected : kIdle);
}

bool CUpgradeSequence::LoadImage(const std::string& path, bool rawHexAllowed)
{
    // While an upgrade runs the image it writes must not change.
    if (!m_product || m_busy)
        return false;
    // Cleared before the load, so that an exception leaves no half-read image marked as loaded.
    m_firmwareLoaded = false;
    // The image is read for the product's address mode, which is why a load without a product is
    // refused. Any mode other than kAddressMode32 is read as kAddressMode24.
    const std::uint8_t mode = m_product->addressMode == CFirmwareImage::kAddressMode32
                                  ? CFirmwareImage::kAddressMode32
                                  : CFirmwareImage::kAddressMode24;
    m_image.Load(path, rawHexAllowed, mode);
    m_firmwareLoaded = true;
    return true;
}

ProgramRefusal CUpgradeSequence::CheckProgram() const
{
    if (m_busy)
        return ProgramRefusal::kBusy;
    // The order of the tests decides which refusal is shown when several apply: a missing link is
    // named before a missing file.
    if (!m_connected)
        return ProgramRefusal::kNotConnected;
    return CheckImageAndRate();
}

ProgramRefusal CUpgradeSequence::CheckImageAndRate() const
{
    if (!m_firmwareLoaded)
        return ProgramRefusal::kNoFirmware;
    // Has to stay ahead of the address mode test, which reads through the optional.
    if (!m_product)
        return ProgramRefusal::kNoProduct;
    // An image read for one address mode is no use to a product of the other.
    if (m_product->addressMode != m_image.AddressMode())
        return ProgramRefusal::kOtherAddressMode;
    // Without this test an empty image would still have the flash erased, and only then would the
    // upload find no block to send.
    if (m_image.TotalSize() == 0)
        return ProgramRefusal::kEmptyImage;
    // The switch names the rate by the device's code and the port opens at it: an unknown rate would
    // switch the device to one rate and listen at another.
    if (BaudRateToId(m_host.UploadBaudRate()) < 0)
        return ProgramRefusal::kUnknownRate;
    // The flasher runs 8N1 at the upload rate; a raw socket leaves the server's line at the link's 8E1,
    // so nothing is sent at all.
    if (CDevicePort::KindOf(m_host.PortName()) == CDevicePort::kRawSocket)
        return ProgramRefusal::kRawSocket;
    return ProgramRefusal::kNone;
}

void CUpgradeSequence::BeginProgram()
{
    // Sets the state without Enter, so no status is shown and the text on display stays. Retry
    // asks for kIdle and therefore refuses from here on.
    if (CheckProgram() != ProgramRefusal::kBusy)
        m_state = kConnected;
}

bool CUpgradeSequence::ShowRefusal(ProgramRefusal refusal)
{
    switch (refusal)
    {
    case ProgramRefusal::kNone:
        return true;
    case ProgramRefusal::kBusy:
        // Shows nothing, since a refusal text would replace the status of the upgrade that is
        // running.
        return false;
    case ProgramRefusal::kNotConnected:
        Status(UpgradeStatus::kRefusedNotConnected);
        return false;
    case ProgramRefusal::kNoFirmware:
        Status(UpgradeStatus::kRefusedNoFirmware);
        return false;
    case ProgramRefusal::kNoProduct:
        Status(UpgradeStatus::kRefusedNoProduct);
        return false;
    case ProgramRefusal::kOtherAddressMode:
        Status(UpgradeStatus::kRefusedOtherAddressMode);
        return false;
    case ProgramRefusal::kEmptyImage:
        Status(UpgradeStatus::kRefusedEmptyImage);
        return false;
    case ProgramRefusal::kUnknownRate:
        Status(UpgradeStatus::kRefusedUnknownRate);
        return false;
    case ProgramRefusal::kRawSocket:
        Status(UpgradeStatus::kRefusedRawSocket);
        return false;
    }
    return false;
}

// An existing link is answered with kBusy as well, because a connected device is to be programmed
// through StartProgramming. ShowRefusal is silent on kBusy, so StartFromFlasher then returns false
// without a status.
ProgramRefusal CUpgradeSequence::CheckFromFlasher() const
{
    if (m_busy || m_connected)
        return ProgramRefusal::kBusy;
    return CheckImageAndRate();
}

bool CUpgradeSequence::StartFromFlasher()
{
    if (!ShowRefusal(CheckFromFlasher()))
        return false;
    // CheckImageAndRate has refused a missing product, so the optional holds one here. The copy
    // fixes the erase command and the address mode for the whole run and for a later Retry.
    m_target = *m_product;
    m_redoneRuns = 0;
    m_failureCause = FailureCause::kNone;
    m_redoneRuns = 0;
    m_retryable = false;
    m_switchPending = false;
    m_done = 0;
    m_acked = 0;
    TakeImageMeasure();
    // This way does not pass through Enter until the erase, so the flag is set by hand, and before
    // the status goes out, so that a run is already marked when the host hears of it.
    m_busy = true;
    Status(UpgradeStatus::kResuming);
    StartFlasher();
    return true;
}

bool CUpgradeSequence::StartProgramming()
{
    if (!ShowRefusal(CheckProgram()))
        return false;
    m_target = *m_product;
    m_failureCause = FailureCause::kNone;
    m_redoneRuns = 0;
    m_retryable = false;
    TakeImageMeasure();
    // The true returned after this says that the run has begun, not that the device has switched.
    // A switch that does not happen is reported later as kSwitchModeFailed.
    Enter(kSwitching);
    return true;
}

// Walks the image once with the block size of the upload and keeps its byte and block counts. The
// upload ends well only if the acknowledged bytes and blocks match them: an image that gave 3
// blocks here needs 3 acknowledgements. A redone run is held to the same counts, while Retry takes
// them afresh.
void CUpgradeSequence::TakeImageMeasure()
{
    m_programTotal = m_image.TotalSize();
    m_programBlocks = 0;
    m_image.Rewind();
    std::uint32_t address = 0;
    ByteVector data;
    while (m_image.NextBlock(address, data, kMaxBlockBytes))
        ++m_programBlocks;
    // Leaves the image at its start, as the walk above has used up every block.
    m_image.Rewind();
}

void CUpgradeSequence::WindowClosed()
{
    // Nothing of an ended or failed upgrade may start again by itself (a late link drop, a retry).
    if (m_busy)
        return;
    m_retryable = false;
    m_switchPending = false;
    // Set without Enter, because a window that is closing needs no new status.
    m_state = m_connected ? kConnected : kIdle;
}

bool CUpgradeSequence::Retry()
{
    // Fail is what sets m_retryable, and it leaves the state at kIdle. A failed switch offers no
    // retry, as SwitchModeFailed does not set the flag.
    if (!m_retryable || m_state != kIdle)
        return false;
    m_retryable = false;
    m_busy = true;
    m_done = 0;
    m_acked = 0;
    m_redoneRuns = 0;
    TakeImageMeasure();
    Status(UpgradeStatus::kRetrying);
    // Goes straight to the flasher without asking for the switch again. The product copied into
    // m_target for the failed run is used once more.
    StartFlasher();
    return true;
}

void CUpgradeSequence::SwitchModeFailed()
{
    // An expiry counts only while the switch is still open; once the link has dropped, the run has
    // moved on to kEnablingFlasher.
    if (m_state != kSwitching || !m_switchPending)
        return;
    m_switchPending = false;
    m_busy = false;
    // Does nothing after the timer's own expiry, but stops it when the failure is reported earlier
    // by other means.
    m_host.StopTimer(UpgradeTimer::kSwitchMode);
    // The switch is given up: a link drop that still comes is a link drop, not the device entering
    // its flasher (if it did, Upgrade Firmware resumes it from the flasher).
    m_state = m_connected ? kConnected : kIdle;
    Status(UpgradeStatus::kSwitchModeFailed);
}

void CUpgradeSequence::StartUpgradeProcess()
{
    // The wait for the flasher has ended; if the run was left in the meantime, no port may be
    // opened.
    if (m_state != kEnablingFlasher)
        return;
    StartFlasher();
}

void CUpgradeSequence::StartFlasher()
{
    // Rate and port name are read anew, so a Retry after a change in the settings uses the new
    // values.
    const int baudIndex = BaudRateToIdOr115200(m_host.UploadBaudRate());
    const std::string port = m_host.PortName();
    const bool opened = m_host.OpenPort(port, baudIndex);
    // Has to be set before the enquiry, because EvaluateCommandResult goes by the state to tell
    // what a result belongs to. From here on, link reports no longer change the state.
    m_state = kWaitingForFlasher;
    m_busy = true;
    if (!opened)
    {
        Fail(UpgradeStatus::kNoFlasherAnswer, FailureCause::kPortNotOpened);
        return;
    }
    m_step = Step::kCommand;
    if (!m_host.SendEnquiry(kEnquiryRetries))
        Fail(UpgradeStatus::kNoFlasherAnswer, FailureCause::kNotSent);
}

// The outcome arrives later as an ordinary result, an ACK meaning that the line stayed quiet, so
// the step is set first to tell it from a command's answer. The time allowed in all is a multiple
// of the silence asked for, and bytes that keep coming use it up. False means that the wait could
// not be started and the run has already failed.
bool CUpgradeSequence::WaitQuiet(Step step, int quietMs, UpgradeStatus failure)
{
    m_step = step;
    if (m_host.WaitForQuietLine(quietMs, quietMs * kQuietBudgetFactor))
        return true;
    Fail(failure, FailureCause::kNotSent);
    return false;
}

void CUpgradeSequence::CollectDoubts()
{
    // Doubts are gathered with OR and cleared only when an erase begins, so a time-out at an early
    // block still counts when the run is judged at its end.
    m_runDoubts |= m_host.TakeLineDoubts();
}

// Called when it is unclear which command an answer belonged to, so the contents of the flash
// cannot be vouched for. If the limit were 1, the first such run would be repeated and a second
// would end as kFlashMayBeIncomplete.
void CUpgradeSequence::RedoOrFail(FailureCause cause)
{
    if (m_redoneRuns >= kMaxRedoneRuns)
    {
        Fail(UpgradeStatus::kFlashMayBeIncomplete, cause);
        return;
    }
    ++m_redoneRuns;
    m_failureCause = cause; // why the run was done again (the report names it)
    // The port stays open: enquiry series (a flasher still busy answers once it is done), the quiet
    // line, then the erase and every block again.
    Status(UpgradeStatus::kRedoing);
    // Puts the sequence where StartFlasher leaves it after opening the port, so the enquiry's
    // result takes the same path through the quiet line to the erase.
    m_state = kWaitingForFlasher;
    m_step = Step::kCommand;
    if (!m_host.SendEnquiry(kEnquiryRetries))
        Fail(UpgradeStatus::kNoFlasherAnswer, FailureCause::kNotSent);
}

void CUpgradeSequence::EndUpgradeProcess()
{
    if (m_state != kResetting)
        return;
    m_host.ClosePort();
    // Set by hand, since Enter(kIdle) would show the idle view and reset the version labels.
    // m_retryable has been false since the run began, so a finished upgrade cannot be retried.
    m_state = kIdle;
    m_busy = false;
    Status(UpgradeStatus::kDone);
}

// One result answers one outstanding command or quiet wait, and m_state together with m_step tells
// which. For an image of 3 blocks a smooth run takes 9 acknowledgements: enquiry, quiet line,
// erase, check enquiry, quiet line, three blocks and the last quiet line.
void CUpgradeSequence::EvaluateCommandResult(COSLProtocol::OSL_RESULT res)
{
    const bool ack = res == COSLProtocol::OSL_ACK;
    switch (m_state)
    {
    case kWaitingForFlasher:
        if (m_step == Step::kCommand)
        {
            // An answer time of 400 ms asks for 800 ms of silence, or for kQuietMs if that is
            // longer, so a slow line gets a longer wait.
            if (!ack)
                Fail(UpgradeStatus::kNoFlasherAnswer, CauseOf(res));
            else
                // Answers to earlier enquiries of the series may still come: none may pass for the
                // erase's.
                WaitQuiet(Step::kQuietBeforeErase, std::max(kQuietMs, m_host.LatestAnswerMs() * 2),
                          UpgradeStatus::kNoFlasherAnswer);
        }
        else if (ack)
            Enter(kErasing);
        else
            Fail(UpgradeStatus::kNoFlasherAnswer, FailureCause::kNoisyLine);
        break;
    case kErasing:
        // Collected before the step is judged, because the decisions below depend on the doubts
        // raised up to and including this result.
        CollectDoubts();
        if (m_step == Step::kCommand)
        {
            if (!ack)
            {
                // The mask leaves out time-outs: an erase that simply got no answer is a plain
                // failure the user can retry. Any other doubt means that an answer may have been
                // credited to the wrong command, so the whole run is done again.
                if ((m_runDoubts & ~COSLProtocol::kDoubtTimeout) != 0)
                    RedoOrFail(FailureCause::kAmbiguous);
                else
                    Fail(UpgradeStatus::kEraseFailed, CauseOf(res));
                break;
            }
            // A flasher that still erases does not answer: the acknowledgement was not the erase's.
            m_step = Step::kEraseCheck;
            if (!m_host.SendEnquiry(kEraseCheckRetries))
                Fail(UpgradeStatus::kEraseFailed, FailureCause::kNotSent);
        }
        else if (m_step == Step::kEraseCheck)
        {
            // Here a time-out counts too. A repeated erase may be answered twice, and the second
            // answer could pass for the reply to the check enquiry.
            if (!ack || m_runDoubts != 0)
                RedoOrFail(FailureCause::kAmbiguous);
            else
                WaitQuiet(Step::kQuietBeforeBlocks, kQuietMs, UpgradeStatus::kEraseFailed);
        }
        else if (!ack || m_runDoubts != 0)
            RedoOrFail(ack ? FailureCause::kAmbiguous : FailureCause::kNoisyLine);
        else
            Enter(kUploading);
        break;
    case kUploading:
        if (m_step == Step::kQuietBeforeReset)
        {
            CollectDoubts();
            // Successful only from a clean run: no time-out, no early, late or extra chunk.
            if (!ack)
                RedoOrFail(FailureCause::kNoisyLine);
            else if (m_runDoubts != 0)
                RedoOrFail(FailureCause::kAmbiguous);
            else
                Enter(kResetting);
            break;
        }
        if (!ack)
        {
            CollectDoubts();
            // The same distinction as for the erase: time-outs alone end the run as a failed
            // block, any other doubt repeats it.
            if ((m_runDoubts & ~COSLProtocol::kDoubtTimeout) != 0)
                RedoOrFail(FailureCause::kAmbiguous);
            else
                Fail(UpgradeStatus::kBlockFailed, CauseOf(res));
            break;
        }
        // The next block is added to m_done only in SendNextBlock, so at this point m_done still
        // ends with the block just acknowledged.
        m_acked = m_done;
        ++m_blocksAcked;
        m_lastAck = Clock::now();
        // False with the state still kUploading means that the image is used up. If the next write
        // was refused, SendNextBlock returned true and Fail has already left the state.
        if (!SendNextBlock() && m_state == kUploading)
        {
            // Successful only when every block of the image taken at the start was acknowledged.
            if (m_acked != m_programTotal || m_blocksAcked != m_programBlocks || m_total != m_programTotal)
            {
                Fail(UpgradeStatus::kBlockFailed, FailureCause::kImageChanged);
                break;
            }
            ReportProgress(); // everything acknowledged: nothing left
            // An answer shifted by one command would come now.
            WaitQuiet(Step::kQuietBeforeReset, kQuietMs, UpgradeStatus::kBlockFailed);
        }
        break;
    default:
        // A result that no step waits for (a late one after a failure).
        break;
    }
}

// Returns false only at the end of the image. After a refused write it returns true although the
// run has failed, so callers must look at m_state before they go on.
bool CUpgradeSequence::SendNextBlock()
{
    std::uint32_t address = 0;
    ByteVector data;
    if (!m_image.NextBlock(address, data, kMaxBlockBytes))
        return false;
    // The bytes count as done when the block goes out, not when it is acknowledged. For 600 bytes
    // in blocks of 256 the reports say 256, 512 and 600, and the last of them comes before the
    // final acknowledgement.
    m_done += static_cast<std::uint32_t>(data.size());
    ReportProgress();
    if (!m_host.WriteBlock(address, data, static_cast<int>(m_target.addressMode), kBlockRetries))
        Fail(UpgradeStatus::kBlockFailed, FailureCause::kNotSent);
    return true;
}

void CUpgradeSequence::ReportProgress()
{
    m_host.OnUpgradeProgress(Progress());
}

UpgradeProgress CUpgradeSequence::Progress() const
{
    UpgradeProgress p;
    p.done = m_done;
    p.total = m_total;
    if (m_total > 0)
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        p.elapsed = duration_cast<milliseconds>(Clock::now() - m_uploadStart);
        // Measured up to the last acknowledgement and not up to now, so that the time matches the
        // bytes in m_acked and the wait for the current block does not distort the rate.
        p.remaining =
            EstimateRemaining(m_acked, m_total, duration_cast<milliseconds>(m_lastAck - m_uploadStart));
    }
    return p;
}

// Projects the average pace so far: 4096 of 12288 bytes in 2000 ms leave 8192 bytes, hence 4000
// ms. Until something is acknowledged there is no pace and no estimate. The first test also covers
// 0 of 0 and keeps the unsigned subtraction from wrapping.
std::optional<std::chrono::milliseconds>
CUpgradeSequence::EstimateRemaining(std::uint32_t done, std::uint32_t total,
                                    std::chrono::milliseconds elapsed)
{
    if (done >= total)
        return std::chrono::milliseconds(0);
    if (done == 0 || elapsed.count() <= 0)
        return std::nullopt;
    const double msPerByte = static_cast<double>(elapsed.count()) / done;
    return std::chrono::milliseconds(static_cast<long long>(msPerByte * (total - done) + 0.5));
}

std::string CUpgradeSequence::ProgressText(const UpgradeProgress& progress, Translate inLanguage)
{
    // The language also decides how the digits are grouped (German writes 12.288).
    //: The digit group separator of the byte counts.
    const std::string separator = inLanguage(QT_TRANSLATE_NOOP("CFirmwareUpgrade", ","));
    const std::string done = Grouped(progress.done, separator);
    const std::string total = Grouped(progress.total, separator);
    // Before the first acknowledgement there is no estimate, and at the end nothing is left to
    // wait for; both show the byte counts alone.
    if (!progress.remaining || progress.done >= progress.total)
        return Substituted(inLanguage(QT_TRANSLATE_NOOP("CFirmwareUpgrade", "%1 of %2 bytes")),
                           {done, total});
    // Rounded up, so that a remainder of 1 ms shows as one second and not as 0:00; 61001 ms gives
    // 62 seconds, shown as 1:02.
    const long long seconds = (progress.remaining->count() + 999) / 1000;
    char buf[32];
    // Hours appear only when needed: 3725 seconds become 1:02:05, while 125 seconds become 2:05.
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    return Substituted(inLanguage(QT_TRANSLATE_NOOP("CFirmwareUpgrade", "%1 of %2 bytes, %3 left")),
                       {done, total, buf});
}

// For results other than an ACK. Whatever is not a NAK counts as no answer.
FailureCause CUpgradeSequence::CauseOf(COSLProtocol::OSL_RESULT res)
{
    return res == COSLProtocol::OSL_NAK ? FailureCause::kRefused : FailureCause::kNoAnswer;
}

bool CUpgradeSequence::BaudRateWarningDue(int operatingBaudRate, int uploadBaudRate)
{
    // Equal rates do not warn; 19200 in operation with 115200 for the upload does.
    return operatingBaudRate < uploadBaudRate;
}

bool CUpgradeSequence::IsOutdated() const
{
    // A raw S-record file has no version to compare ("unknown due to hex file"): nothing to warn about.
    return m_firmwareLoaded && !m_image.ManifestBytes().empty() &&
           !m_image.IsNewerThan(m_deviceSoftwareVersion);
}

bool CUpgradeSequence::OutdatedWarningDue() const
{
    // An unreadable version on either side ("unknown due to hex file", "unknown") is never newer.
    return m_firmwareLoaded && !m_image.IsNewerThan(m_deviceSoftwareVersion);
}

std::string CUpgradeSequence::OutdatedWarningText(bool deviceInFlasher, Translate inLanguage) const
{
    std::string text = inLanguage(deviceInFlasher ? kOutdatedInFlasherWarningText : kOutdatedWarningText);
    if (m_image.ManifestBytes().empty())
        text += "\n" + inLanguage(kFileVersionUnknownText);
    // The version can be unknown on a live link as well, before SetDeviceVersion has been called,
    // so the link is tested too: the added line says that no device is connected. The flasher's
    // text already states that the version is unknown.
    if (!deviceInFlasher && !m_connected && m_deviceSoftwareVersion == kUnknownVersion)
        text += "\n" + inLanguage(kDeviceVersionUnknownText);
    return text;
}

bool CUpgradeSequence::IsOtherProduct() const
{
    // A raw S-record file has no manifest; the product text then still holds an earlier package's.
    if (!m_firmwareLoaded || !m_product || m_image.ManifestBytes().empty())
        return false;
    const std::string named = FirmwarePackage::ProductKey(m_image.Product());
    // Both names go through ProductKey, so only their keys are compared. A package whose key is
    // empty gives nothing to compare and raises no warning.
    return !named.empty() && named != FirmwarePackage::ProductKey(m_product->identifier);
}

std::string CUpgradeSequence::OtherProductWarningText(Translate inLanguage) const
{
    // An unset product becomes an empty name, so the text can also be built without one.
    return Substituted(
        inLanguage(QT_TRANSLATE_NOOP(
            "CFirmwareUpgrade",
            "The firmware package is made for the product '%1', but the connected device is a "
            "'%2'.\nProgramming another product's firmware may leave the device unusable.\n\nDo "
            "you really want to continue ?")),
        {std::string(CText::Trimmed(m_image.Product())), m_product ? m_product->identifier : std::string()});
}

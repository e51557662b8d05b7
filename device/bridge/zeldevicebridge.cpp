#include "device/bridge/zeldevicebridge.h"

#include "settings/settingskeys.h"
#include "trace/telegramtext.h"
#include "transport/async.h"
#include "transport/baudrate.h"

#include <QByteArray>
#include <QCoreApplication>

#include <iterator>

namespace
{
// A unique identifier of this many bytes (block length 14) is shown as three groups of eight digits.
constexpr std::size_t kGroupedIdBlockLength = 14;
constexpr int kIdGroupDigits = 8;
// Bytes of the block length that are not identifier: channel and DE type.
constexpr std::size_t kBlockHeaderBytes = 2;

// Image codes whose defect flags a defect list first reports as good.
constexpr int kDefectListImages[] = {Osi7::kImageRed, Osi7::kImageYellow, Osi7::kImageGreen,
                                     Osi7::kImageYellowRed};
// Current-meter images, in the order of their 16-bit values from byte 9.
constexpr int kCurrentMeterImages[] = {Osi7::kImageRed, Osi7::kImageYellow, Osi7::kImageGreen};
// Current-meter unit: 0.1 mA.
constexpr double kCurrentMeterUnitsPerMilliAmp = 10.0;

int At(const ByteVector& bytes, std::size_t offset)
{
    return bytes[offset];
}

// Data of the address assignment on link up: 4 names the signal function group.
constexpr int kAssignmentP1 = 1;
constexpr int kAssignmentP2 = 4;
} // namespace

CZELDeviceBridge::CZELDeviceBridge(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<const ZEL_PRODUCT*>("const ZEL_PRODUCT*");
    // Virtual: a subclass's override runs, and it calls this class's part.
    connect(this, &CZELDeviceBridge::ConnectionChanged, this, &CZELDeviceBridge::OnLinkChange);
}

std::string CZELDeviceBridge::Problem() const
{
    return TranslatedProblem([](const char* context, const char* source)
                             { return QCoreApplication::translate(context, source).toStdString(); });
}

CZELDeviceBridge::~CZELDeviceBridge()
{
    // The reader and timer threads call the overrides of this object: end them while it is whole.
    Shutdown();
}

bool CZELDeviceBridge::OpenDevice(const QString& deviceName, int nBaudRate)
{
    SetExtraAnswerDelay(
        m_settings.value(SettingsKeys::kInterfaceExtraDelayMs, SettingsKeys::kDefaultExtraDelayMs).toInt());
    return OpenLink(deviceName.toUtf8().toStdString(), BaudRateToIdOr115200(nBaudRate));
}

const ZEL_PRODUCT* CZELDeviceBridge::FindProductByCode(unsigned code)
{
    std::size_t count = 0;
    const ZEL_PRODUCT* products = ZelProducts(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (products[i].productCode == code)
            return &products[i];
    }
    return nullptr;
}

QString CZELDeviceBridge::FormatHexBytes(const ByteVector& bytes)
{
    return CTelegramText::HexBytes(bytes);
}

QString CZELDeviceBridge::FrameTypeText(int kind)
{
    return CTelegramText::FrameType(kind);
}

void CZELDeviceBridge::OnTraceAsync(int layer, int direction, const ByteVector& bytes)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceAsync(direction == kTraceReceived, FormatHexBytes(bytes));
}

void CZELDeviceBridge::OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte,
                                   unsigned secondByte, bool bPRM, bool bFCBorACD, bool bFCVorDFC,
                                   const std::string& function, unsigned address, unsigned checksum,
                                   const ByteVector& userData)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceOSI2(direction == kTraceReceived, FrameTypeText(kind), int(firstByte), int(secondByte), bPRM,
                   bFCBorACD, bFCVorDFC, QString::fromUtf8(function), int(address), int(checksum),
                   FormatHexBytes(userData));
}

void CZELDeviceBridge::OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                                   const std::string& applicationId, int jobNumber, int blockCount,
                                   const ByteVector& data)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceOSI7(direction == kTraceReceived, length, QString::fromUtf8(functionGroup),
                   QString::fromUtf8(applicationId), jobNumber, blockCount, FormatHexBytes(data));
}

void CZELDeviceBridge::LinkStateChanged(bool bLinkUp)
{
    emit ConnectionChanged(bLinkUp);
}

void CZELDeviceBridge::OnPortLost()
{
    emit PortLost();
}

void CZELDeviceBridge::OnTelegram(const ByteVector& userData)
{
    if (userData.size() <= Osi7::kOffsetFunctionGroup)
        return;
    switch (userData[Osi7::kOffsetFunctionGroup])
    {
    case Osi7::kFgSignal:
        DecodeSignalTelegram(userData);
        break;
    case Osi7::kFgSystem:
        DecodeSystemTelegram(userData);
        break;
    default:
        break;
    }
}

// The decoders read fixed positions of the first block; a telegram that ends before the last position
// a DE type needs is dropped rather than read past its end.
void CZELDeviceBridge::DecodeSignalTelegram(const ByteVector& d)
{
    if (d.size() <= Osi7::kOffsetDeType || d[Osi7::kOffsetChannel] != (Osi7Address() & 0xFF))
        return;
    const std::size_t data = Osi7::kOffsetDeData;
    switch (d[Osi7::kOffsetDeType])
    {
    case Osi7::kDeSignalImage:
        // Byte 9 is not evaluated; byte 10 image code, byte 11 image state.
        if (d.size() < data + 3)
            return;
        emit ActualValueChanged(At(d, data + 1), (d[data + 2] & Osi7::kImageStateMask) != 0,
                                (d[data + 2] & Osi7::kImageStateFlashingBit) != 0);
        break;
    case Osi7::kDeDefectList:
    {
        if (d.size() < data + 1 || d.size() < data + 1 + d[data])
            return;
        for (int image : kDefectListImages)
            emit DefectValueChanged(image, true);
        const std::size_t count = d[data];
        if (count == 0)
        {
            // Nothing is defective any more: ask for the actual value again to show the lamps.
            QueueRequest(Osi7::kCyclicActualValue);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            emit DefectValueChanged(At(d, data + 1 + i), false);
        break;
    }
    case Osi7::kDeIntensity:
        if (d.size() < data + 1)
            return;
        emit LuminosityChanged(d[data] > Osi7::kIntensityFullThreshold);
        break;
    case Osi7::kDeCurrentMeters:
    {
        if (d.size() < data + 2 * std::size(kCurrentMeterImages))
            return;
        std::size_t offset = data;
        for (int image : kCurrentMeterImages)
        {
            const unsigned units = d[offset] | (unsigned(d[offset + 1]) << 8); // little-endian
            emit CurrentDraineChanged(image, units / kCurrentMeterUnitsPerMilliAmp);
            offset += 2;
        }
        break;
    }
    default:
        break;
    }
}

void CZELDeviceBridge::DecodeSystemTelegram(const ByteVector& d)
{
    if (d.size() <= Osi7::kOffsetDeType)
        return;
    const std::size_t data = Osi7::kOffsetDeData;
    switch (d[Osi7::kOffsetDeType])
    {
    case Osi7::kDeVersions:
        // Hardware major, minor, revision, then software major, minor, release.
        if (d.size() < data + 6)
            return;
        emit VersionChanged(At(d, data), At(d, data + 1), At(d, data + 2), At(d, data + 3), At(d, data + 4),
                            At(d, data + 5));
        emit DeviceChanged(FindProductByCode(d[data]));
        break;
    case Osi7::kDeUniqueId:
    {
        const std::size_t blockLength = d[Osi7::kOffsetBlockLength];
        const std::size_t idBytes = blockLength > kBlockHeaderBytes ? blockLength - kBlockHeaderBytes : 0;
        if (d.size() < data + idBytes)
            return;
        QString text = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(d.data() + data), qsizetype(idBytes)).toHex());
        if (blockLength == kGroupedIdBlockLength)
        {
            // The later separator first, so the earlier one does not shift its position.
            text.insert(2 * kIdGroupDigits, QStringLiteral(" - "));
            text.insert(kIdGroupDigits, QStringLiteral(" - "));
        }
        emit UIDChanged(text.toUpper());
        break;
    }
    default:
        break;
    }
}

void CZELDeviceBridge::OnLinkChange(bool bLinkIsUp)
{
    using namespace SettingsKeys;
    if (!bLinkIsUp)
        return;
    // Once per link-up and before the cyclic requests. A request accepted just before the link
    // dropped still holds the slot; the assignment is then refused and not sent this time.
    if (m_settings.value(kAddressAssign, kDefaultAddressAssign).toBool())
        AssignOSI7Address(kAssignmentP1, kAssignmentP2,
                          m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt());
    for (unsigned code : {Osi7::kCyclicActualValue, Osi7::kCyclicIntensity, Osi7::kCyclicDefects,
                          Osi7::kCyclicVersions, Osi7::kCyclicUniqueId})
        QueueRequest(code);
}

void CZELDeviceBridge::ReportRefusal(bool bAccepted)
{
    if (bAccepted)
        return;
    // The device layer refuses silently; a click that does nothing must not look like success.
    emit CommandNotSent(IsLinkUp() ? tr("Command not sent: the device is busy, please try again")
                                   : tr("Command not sent: there is no link to the device"));
}

void CZELDeviceBridge::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    ReportRefusal(EnterFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures));
}

/*
 * Routes each port operation to the implementation that the device name selected in Open, and
 * carries that object's callbacks back up through the owner's virtual methods. Operations first
 * copy the shared pointer under m_implLock and then call through the copy with the lock released.
 * Until the first Open there is no implementation, so commands such as Tx and ConfigurePort return
 * false, Close succeeds and queries give neutral values.
 */
#include "transport/deviceport.h"

#include "transport/asyncw32.h"
#include "transport/networkport.h"

namespace
{
constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kSocketScheme[] = "socket://";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
} // namespace

// An implementation whose upward calls go to the device port that owns it.
template <class Port> class CDevicePort::CForwarding : public Port
{
public:
    explicit CForwarding(CDevicePort& owner) : m_owner(owner) {}
    // Closing here, while m_owner and the overrides below still exist, ends the callbacks before
    // the Port part is destroyed.
    ~CForwarding() override { this->Close(); }
    void OnRxData(ByteVector& bytes) override
    {
        // The owner is a separate CAsync object, so both times travel with the chunk. this-> is
        // required because Port is a template parameter and its members are not looked up
        // otherwise.
        m_owner.Deliver(bytes, this->RxArrival(), this->RxOutputDrainedAt());
    }
    void OnPortLost() override { m_owner.OnPortLost(); }
    void OnError(const std::string& text) override { m_owner.OnError(text); }
    void OnTraceAsync(int layer, int direction, const ByteVector& bytes) override
    {
        m_owner.OnTraceAsync(layer, direction, bytes);
    }

private:
    CDevicePort& m_owner;
};

CDevicePort::CDevicePort() = default;

CDevicePort::~CDevicePort()
{
    Close();
}

CDevicePort::Kind CDevicePort::KindOf(const std::string& deviceName)
{
    if (StartsWith(deviceName, kRfc2217Scheme))
        return kRfc2217;
    if (StartsWith(deviceName, kSocketScheme))
        return kRawSocket;
    return kSerial;
}

std::string CDevicePort::DevicePath(const std::string& deviceName)
{
    return IsNetworkName(deviceName) ? deviceName : CAsyncW32::DevicePath(deviceName);
}

std::shared_ptr<CAsync> CDevicePort::Impl() const
{
    std::lock_guard<std::mutex> guard(m_implLock);
    return m_impl;
}

CDevicePort::Kind CDevicePort::CurrentKind() const
{
    std::lock_guard<std::mutex> guard(m_implLock);
    return m_kind;
}

void CDevicePort::Deliver(ByteVector& bytes, Clock::time_point arrival, Clock::time_point drainedAt)
{
    // Both times are stored before OnRxData, whose handler reads them through the protected
    // getters.
    m_rxArrival = arrival;
    m_rxOutputDrainedAt = drainedAt;
    OnRxData(bytes);
}

bool CDevicePort::Open(const std::string& deviceName)
{
    const Kind kind = KindOf(deviceName);
    std::shared_ptr<CAsync> impl = Impl();
    if (impl)
        impl->Close();
    // The same kind keeps its object, so a local port is reopened exactly as before.
    if (!impl || kind != CurrentKind())
    {
        // Both network kinds use CNetworkPort, yet switching between them still builds a new
        // object because the kinds differ.
        if (kind == kSerial)
            impl = std::make_shared<CForwarding<CAsyncW32>>(*this);
        else
            impl = std::make_shared<CForwarding<CNetworkPort>>(*this);
        std::lock_guard<std::mutex> guard(m_implLock);
        m_impl = impl;
        m_kind = kind;
    }
    // On failure the implementation and its kind stay in place, so LastOpenError and Problem can
    // still ask it.
    return impl->Open(deviceName);
}

bool CDevicePort::Close()
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl ? impl->Close() : true;
}

bool CDevicePort::ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId)
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->ConfigurePort(baudId, dataBitsId, stopBitsId, parityId);
}

bool CDevicePort::SetRTS(bool on)
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->SetRTS(on);
}

bool CDevicePort::SetDTR(bool on)
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->SetDTR(on);
}

bool CDevicePort::Tx(const ByteVector& bytes)
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->Tx(bytes);
}

bool CDevicePort::IsOpen() const
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->IsOpen();
}

bool CDevicePort::DiscardInput(std::size_t* dropped)
{
    // Set first so that the count is defined even when no implementation exists.
    if (dropped)
        *dropped = 0;
    const std::shared_ptr<CAsync> impl = Impl();
    return impl && impl->DiscardInput(dropped);
}

std::chrono::nanoseconds CDevicePort::ByteTime() const
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl ? impl->ByteTime() : std::chrono::nanoseconds(0);
}

PortOpenError CDevicePort::LastOpenError() const
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl ? impl->LastOpenError() : PortOpenError();
}

void CDevicePort::HandOverOnClose()
{
    // The cast gives null for a network port or before any Open. The raw pointer outlives the
    // temporary reference because m_impl still holds the object, and only Open, on this same
    // thread, replaces it.
    if (auto* serial = dynamic_cast<CAsyncW32*>(Impl().get()))
        serial->HandOverOnClose();
}

CAsync::Clock::time_point CDevicePort::LastTxLeftWire() const
{
    const std::shared_ptr<CAsync> impl = Impl();
    // Without an implementation nothing was sent, so the current time leaves nothing to wait for.
    return impl ? impl->LastTxLeftWire() : Clock::now();
}

bool CDevicePort::IsNetwork() const
{
    // The kind survives Close, so the answer follows the last name given to Open.
    return CurrentKind() != kSerial;
}

std::string CDevicePort::Problem() const
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl ? impl->Problem() : std::string();
}

std::string CDevicePort::TranslatedProblem(PortOpenError::Translator translate) const
{
    const std::shared_ptr<CAsync> impl = Impl();
    return impl ? impl->TranslatedProblem(translate) : std::string();
}

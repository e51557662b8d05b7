#include "trace/telegramtext.h"

#include "link/ft12.h"

QString CTelegramText::HexBytes(const ByteVector& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    if (bytes.empty())
        return text;
    text.reserve(int(bytes.size() * 3 - 1));
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i != 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(kDigits[bytes[i] >> 4]);
        text += QLatin1Char(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

QString CTelegramText::FrameType(int kind)
{
    switch (kind)
    {
    case kTraceKindVariable:
        return QStringLiteral("Long");
    case kTraceKindFixed:
        return QStringLiteral("Short");
    case kTraceKindSingleChar:
        return QStringLiteral("Acknowledge");
    default:
        return QString();
    }
}

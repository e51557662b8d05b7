/*
 * Turns already decoded trace values into display strings, one string per table column, and joins
 * such strings into CSV records. Titles and rows are linked only by position: the list from
 * ColumnTitles and the list from the matching row builder must keep the same length and order. The
 * row builders share the direction and time helpers, so their first two columns agree at each
 * level. CSV quoting is a separate last step, so row texts themselves stay unescaped.
 */
#include "trace/tracerowformatter.h"

#include <QtGlobal>

namespace
{
// A column title's source text; the window translates it in the context "MainWindow".
QString Title(const char* text)
{
    return QString::fromLatin1(text);
}

QString Bit(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

// QT_TRANSLATE_NOOP only marks a literal for Qt's translation tools and yields it unchanged, so
// the titles come back in the source language. Its context has to be a literal too, and must stay
// equal to kTitleContext or the window's lookup finds no translation.
QStringList CTraceRowFormatter::ColumnTitles(int level)
{
    switch (level)
    {
    case kLevelOsi7:
        return {Title(QT_TRANSLATE_NOOP("MainWindow", "Direction")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Timestamp")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Length")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Func. Group")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Application ID")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Jobnumber")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Blockcount")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Data"))};
    case kLevelOsi2:
        // Fourteen titles, matching the fourteen entries Osi2Row returns; a column added or moved
        // here needs the same change there.
        return {Title(QT_TRANSLATE_NOOP("MainWindow", "Direction")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Timestamp")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Frametype")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "OSI3 Adr. ID")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Length")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "PRM")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "FCB")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "FCV")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "ACD")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "DFC")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Function")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Address")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Checksum")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Data"))};
    case kLevelRaw:
        return {Title(QT_TRANSLATE_NOOP("MainWindow", "Direction")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Timestamp")),
                Title(QT_TRANSLATE_NOOP("MainWindow", "Data"))};
    default:
        return {};
    }
}

QString CTraceRowFormatter::RowKey(bool bInbound)
{
    return bInbound ? QStringLiteral("rx") : QStringLiteral("tx");
}

QString CTraceRowFormatter::DirectionText(bool bInbound)
{
    return bInbound ? QStringLiteral("RX") : QStringLiteral("TX");
}

QString CTraceRowFormatter::TimeText(const QDateTime& stamp)
{
    // The date is dropped, so rows from different days can show the same time. No time zone
    // conversion happens here, and an invalid stamp gives an empty text.
    return stamp.time().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QStringList CTraceRowFormatter::RawRow(bool bInbound, const QDateTime& stamp, const QString& qstrData)
{
    return {DirectionText(bInbound), TimeText(stamp), qstrData};
}

QStringList CTraceRowFormatter::Osi2Row(bool bInbound, const QDateTime& stamp, const QString& qstrFrameType,
                                        int nOSI3AddressID, int nLength, bool bPRM, bool bFCBorACD,
                                        bool bFCVorDFC, const QString& qstrFunction, int nAddress,
                                        int nChecksum, const QString& qstrData)
{
    // Received telegrams carry ACD and DFC in these bits, sent ones FCB and FCV.
    const QString dash = QStringLiteral("-");
    const QString first = Bit(bFCBorACD);
    const QString second = Bit(bFCVorDFC);
    // Two flags fill four columns, and the pair that does not apply to the direction shows a dash.
    // With flags true and false, a received row reads "-", "-", "1", "0" under FCB, FCV, ACD, DFC;
    // a sent row reads "1", "0", "-", "-".
    return {DirectionText(bInbound),
            TimeText(stamp),
            qstrFrameType,
            QString::number(nOSI3AddressID),
            QString::number(nLength),
            Bit(bPRM),
            bInbound ? dash : first,
            bInbound ? dash : second,
            bInbound ? first : dash,
            bInbound ? second : dash,
            qstrFunction,
            QString::number(nAddress),
            QString::number(nChecksum),
            qstrData};
}

QStringList CTraceRowFormatter::Osi7Row(bool bInbound, const QDateTime& stamp, int nLength,
                                        const QString& qstrFG, const QString& qstrAppID, int nJobNumber,
                                        int nBlockCount, const QString& qstrData)
{
    return {DirectionText(bInbound),
            TimeText(stamp),
            QString::number(nLength),
            qstrFG,
            qstrAppID,
            QString::number(nJobNumber),
            QString::number(nBlockCount),
            qstrData};
}

QString CTraceRowFormatter::CsvField(const QString& text)
{
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other order would double the
    // enclosing quotes as well. The text a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Each field is quoted on its own before joining, so a comma inside a field cannot split it: RX
// and a,b become RX,"a,b". An empty list gives an empty string.
QString CTraceRowFormatter::CsvLine(const QStringList& fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString& field : fields)
        out << CsvField(field);
    return out.join(QLatin1Char(','));
}

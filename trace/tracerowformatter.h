#pragma once
// CTraceRowFormatter: the text of a trace table row at each of the three levels, from the fields the
// bridge's trace signals carry, and the columns of each level. The window's trace slots, Open
// Capture and `sarvik-trace show` all build their rows here, so a telegram reads the same in all.
// Qt Core only; column titles are the source texts, translated by the window in the context
// kTitleContext.
//
// Threads: stateless; any thread.

#include <QDateTime>
#include <QString>
#include <QStringList>

class CTraceRowFormatter
{
public:
    // Trace levels, the values of trace/level.
    enum Level
    {
        kLevelOsi7 = 0,
        kLevelOsi2 = 1,
        kLevelRaw = 2,
    };
    // Translation context of the column titles (the main window's).
    static constexpr const char* kTitleContext = "MainWindow";

    // The column titles of a level (untranslated); empty for any other value.
    static QStringList ColumnTitles(int level);
    // Icon key of a row: "rx" received, "tx" sent.
    static QString RowKey(bool bInbound);
    // "RX" / "TX".
    static QString DirectionText(bool bInbound);
    // The time column: "hh:mm:ss.zzz" of the local time.
    static QString TimeText(const QDateTime& stamp);

    // Whole rows, the direction and time columns first.
    static QStringList RawRow(bool bInbound, const QDateTime& stamp, const QString& qstrData);
    static QStringList Osi2Row(bool bInbound, const QDateTime& stamp, const QString& qstrFrameType,
                               int nOSI3AddressID, int nLength, bool bPRM, bool bFCBorACD, bool bFCVorDFC,
                               const QString& qstrFunction, int nAddress, int nChecksum,
                               const QString& qstrData);
    // A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break.
    static QString CsvField(const QString& text);
    // A CSV record of fields, without the line end.
    static QString CsvLine(const QStringList& fields);

    static QStringList Osi7Row(bool bInbound, const QDateTime& stamp, int nLength, const QString& qstrFG,
                               const QString& qstrAppID, int nJobNumber, int nBlockCount,
                               const QString& qstrData);
};

#pragma once
// CTraceSaver writes the rows of the trace table to a file, and turns selected rows into clipboard
// text. Files are CSV (RFC 4180: fields with a comma, quote or line break quoted, quotes doubled,
// CRLF line ends, UTF-8, a header row with the column titles) or, for the raw serial level, a plain
// hex dump. The time stamp column holds the full ISO 8601 date and time with milliseconds and the
// UTC offset, taken from the stamps the trace feed keeps beside the table. Writing goes through a
// QSaveFile: the file appears only when it was written completely, so a full disk, a cancelled
// write or a crash leaves the old file (or none), never half a new one.
//
// Threads: GUI thread only. Nothing is guarded.

#include <QDateTime>
#include <QList>
#include <QString>

class QAbstractItemModel;
class QWidget;

class CTraceSaver
{
public:
    enum class Format
    {
        kCsv,
        kHexDump,
    };

    // The column of the time stamp in every trace level (after the direction).
    static constexpr int kTimestampColumn = 1;

    // "2026-12-18T21:50:07.042+01:00": local date and time with milliseconds and the UTC offset.
    static QString IsoTimestamp(const QDateTime& stamp);
    // One CSV field, quoted when it holds a comma, a quote or a line break.
    static QString CsvField(const QString& text);
    // The whole table as CSV; `stamps` holds one time stamp per row (rows without one keep the
    // table's own text).
    static QByteArray Csv(const QAbstractItemModel& model, const QList<QDateTime>& stamps);
    // Raw serial rows as "time  direction  bytes", 16 bytes a line, longer chunks continued below.
    static QByteArray HexDump(const QAbstractItemModel& model, const QList<QDateTime>& stamps);
    // The given rows as tab-separated lines (tabs and line breaks inside a cell become blanks).
    static QString TabSeparated(const QAbstractItemModel& model, QList<int> rows);

    // Writes `data` to `path` through a temporary file renamed at the end; false with the system's
    // reason in `error` when the file cannot be written.
    static bool WriteFile(const QString& path, const QByteArray& data, QString* error);
    // Writes the table in `format` to `path`; on failure shows a warning naming the file and the
    // system's reason (parented to `parent`) and returns false.
    static bool Save(QWidget* parent, const QString& path, Format format, const QAbstractItemModel& model,
                     const QList<QDateTime>& stamps);
};

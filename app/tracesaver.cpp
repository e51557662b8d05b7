#include "app/tracesaver.h"

#include "trace/tracerowformatter.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr char kCsvLineEnd[] = "\r\n"; // RFC 4180 ends every record with CRLF
constexpr int kDumpBytesPerLine = 16;
constexpr int kDirectionColumn = 0;

QString Cell(const QAbstractItemModel& model, int row, int column)
{
    return model.index(row, column).data(Qt::DisplayRole).toString();
}

// The table's text, or the full stamp of the row when there is one.
QString TimeOf(const QAbstractItemModel& model, const QList<QDateTime>& stamps, int row)
{
    // A row past the end of the list, or one with an invalid stamp, falls back to the cell text.
    if (row < stamps.size() && stamps.at(row).isValid())
        return CTraceSaver::IsoTimestamp(stamps.at(row));
    return Cell(model, row, CTraceSaver::kTimestampColumn);
}
} // namespace

QString CTraceSaver::IsoTimestamp(const QDateTime& stamp)
{
    const int offset = stamp.offsetFromUtc() / 60;
    // The sign is split off so that division and remainder work on a positive number: -12600
    // seconds are -210 minutes, written as "-03:30".
    const int magnitude = offset < 0 ? -offset : offset;
    return stamp.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
               .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QString CTraceSaver::CsvField(const QString& text)
{
    return CTraceRowFormatter::CsvField(text);
}

QByteArray CTraceSaver::Csv(const QAbstractItemModel& model, const QList<QDateTime>& stamps)
{
    const int columns = model.columnCount();
    QString text;
    QStringList fields;
    // Titles go through the same quoting as the cells, since a title may hold a comma too.
    for (int column = 0; column < columns; ++column)
        fields << CsvField(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    text += fields.join(QLatin1Char(',')) + QLatin1String(kCsvLineEnd);
    for (int row = 0; row < model.rowCount(); ++row)
    {
        fields.clear();
        for (int column = 0; column < columns; ++column)
            fields << CsvField(column == kTimestampColumn ? TimeOf(model, stamps, row)
                                                          : Cell(model, row, column));
        text += fields.join(QLatin1Char(',')) + QLatin1String(kCsvLineEnd);
    }
    return text.toUtf8();
}

QByteArray CTraceSaver::HexDump(const QAbstractItemModel& model, const QList<QDateTime>& stamps)
{
    // The data is the last column at every level; the raw level holds nothing else.
    const int dataColumn = model.columnCount() - 1;
    QString text;
    // With two columns or fewer there is no data column behind the time stamp, and the dump is
    // empty.
    if (dataColumn <= kTimestampColumn)
        return {};
    for (int row = 0; row < model.rowCount(); ++row)
    {
        const QString lead = TimeOf(model, stamps, row) + QStringLiteral("  ") +
                             Cell(model, row, kDirectionColumn) + QStringLiteral("  ");
        const QStringList bytes = Cell(model, row, dataColumn).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The loop below does not run for a row without bytes, so its time and direction are
        // written here, without the trailing blanks.
        if (bytes.isEmpty())
            text += lead.trimmed() + QLatin1Char('\n');
        // A row of 40 bytes gives lines of 16, 16 and 8.
        for (int first = 0; first < bytes.size(); first += kDumpBytesPerLine)
        {
            // Continuation lines are indented under the first line's bytes.
            text += (first == 0 ? lead : QString(lead.size(), QLatin1Char(' '))) +
                    bytes.mid(first, kDumpBytesPerLine).join(QLatin1Char(' ')) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

QString CTraceSaver::TabSeparated(const QAbstractItemModel& model, QList<int> rows)
{
    // unique() drops only adjacent duplicates, so the rows must be sorted first: 5, 2, 5 becomes
    // 2, 5. The list is a copy, and the caller's order is not changed.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (int row : rows)
    {
        QStringList fields;
        for (int column = 0; column < model.columnCount(); ++column)
        {
            QString cell = Cell(model, row, column);
            // A tab or line break inside a cell would start a new cell or row where it is pasted.
            cell.replace(QLatin1Char('\t'), QLatin1Char(' '));
            // Each character is replaced by itself, so a CRLF pair becomes two blanks.
            cell.replace(QLatin1Char('\r'), QLatin1Char(' '));
            cell.replace(QLatin1Char('\n'), QLatin1Char(' '));
            fields << cell;
        }
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

bool CTraceSaver::WriteFile(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    const auto fail = [&](const QString& why)
    {
        if (error)
            *error = why.isEmpty()
                         ? QCoreApplication::translate("MainWindow", "the file could not be written")
                         : why;
        file.cancelWriting();
        return false;
    };
    // Unbuffered: every write reaches the file system at once and a full disk fails it here. A
    // buffered QSaveFile writes its last 16 KiB inside commit(), which (Qt 6.4) then still returns
    // true after that write failed with ENOSPC or EFBIG: "saved" over a file of 0 bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    for (qsizetype done = 0; done < data.size();)
    {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return fail(file.errorString());
        done += qsizetype(n);
    }
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // Some file systems (network, delayed allocation) say ENOSPC or EIO only when the data goes out.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0 && errno != EINVAL)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // commit() renames the temporary file over the old one; its error is checked as well as its result.
    if (!file.commit() || file.error() != QFileDevice::NoError)
    {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool CTraceSaver::Save(QWidget* parent, const QString& path, Format format, const QAbstractItemModel& model,
                       const QList<QDateTime>& stamps)
{
    // The data is complete before the target is opened. Any format other than the hex dump is
    // written as CSV.
    const QByteArray data = format == Format::kHexDump ? HexDump(model, stamps) : Csv(model, stamps);
    QString error;
    if (WriteFile(path, data, &error))
        return true;
    // The texts are looked up under the "MainWindow" context, so changing that name would lose
    // their translations. Passing path and error to one arg() call fills both places in a single
    // pass, and a "%2" inside the path stays as it is.
    QMessageBox::warning(
        parent, QCoreApplication::translate("MainWindow", "Save Trace failed"),
        QCoreApplication::translate("MainWindow", "The trace could not be saved to %1:\n%2").arg(path, error),
        QMessageBox::Ok);
    return false;
}

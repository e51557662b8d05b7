#pragma once
// The OSI 2 frame types as the line statistics name them, in the user's language. The trace's rows
// carry them in English (files, sarvik-trace and the capture decoder share that text); the table
// shows them translated, for the live trace and for a capture alike.

#include <QCoreApplication>
#include <QStringList>

namespace FrameTypeText
{
// Columns: the English word, the translation context's disambiguation.
struct FrameTypeName
{
    const char* english;
    const char* comment;
};
inline constexpr FrameTypeName kFrameTypeNames[] = {
    QT_TRANSLATE_NOOP3("LineStatisticsDock", "Short", "telegram kind: fixed length"),
    QT_TRANSLATE_NOOP3("LineStatisticsDock", "Long", "telegram kind: variable length"),
    QT_TRANSLATE_NOOP3("LineStatisticsDock", "Acknowledge", "telegram kind: single character"),
};
inline constexpr int kOsi2FrameTypeColumn = 2;

// An OSI 2 row as the table shows it: the frame type in the user's language.
inline QStringList ShownOsi2Row(QStringList fields)
{
    if (fields.size() <= kOsi2FrameTypeColumn)
        return fields;
    for (const FrameTypeName& name : kFrameTypeNames)
        if (fields[kOsi2FrameTypeColumn] == QLatin1String(name.english))
            fields[kOsi2FrameTypeColumn] = QCoreApplication::translate("LineStatisticsDock", name.english, name.comment);
    return fields;
}
} // namespace FrameTypeText

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>CCaptureFeatures</name>
    <message numerus="yes">
        <source>Recorded %n packet(s) to %1</source>
        <translation>
            <numerusform>Recorded %n packet to %1</numerusform>
            <numerusform>Recorded %n packets to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Recording to %1: %n packet(s), %2</source>
        <translation>
            <numerusform>Recording to %1: %n packet, %2</numerusform>
            <numerusform>Recording to %1: %n packets, %2</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Capture %1: %n packet(s); the last %2 of %3 rows are shown (the trace&apos;s row limit)</source>
        <translation>
            <numerusform>Capture %1: %n packet; the last %2 of %3 rows are shown (the trace&apos;s row limit)</numerusform>
            <numerusform>Capture %1: %n packets; the last %2 of %3 rows are shown (the trace&apos;s row limit)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Capture %1: %n packet(s)</source>
        <translation>
            <numerusform>Capture %1: %n packet</numerusform>
            <numerusform>Capture %1: %n packets</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CTraceFeed</name>
    <message numerus="yes">
        <source>Trace resumed: %n row(s) appended</source>
        <translation>
            <numerusform>Trace resumed: %n row appended</numerusform>
            <numerusform>Trace resumed: %n rows appended</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n row(s) dropped over the row limit</source>
        <translation>
            <numerusform>, %n row dropped over the row limit</numerusform>
            <numerusform>, %n rows dropped over the row limit</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Trace paused: %n row(s) waiting</source>
        <translation>
            <numerusform>Trace paused: %n row waiting</numerusform>
            <numerusform>Trace paused: %n rows waiting</numerusform>
        </translation>
    </message>
</context>
</TS>

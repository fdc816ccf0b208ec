<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CLiveStream</name>
    <message>
        <source>Capture</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>Failed to save image!</source>
        <translation>Failed to save image!</translation>
    </message>
    <message>
        <source>Snapshot OK.It is saved to:</source>
        <translation>Snapshot OK.It is saved to:</translation>
    </message>
</context>
</TS>

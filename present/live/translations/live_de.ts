<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CLiveStream</name>
    <message>
        <source>Capture</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Failed to save image!</source>
        <translation>Bild konnte nicht gespeichert werden!</translation>
    </message>
    <message>
        <source>Snapshot OK.It is saved to:</source>
        <translation>Schnappschuss gespeichert unter:</translation>
    </message>
</context>
</TS>

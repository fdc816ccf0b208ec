<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QVideoHandPb</name>
    <message>
        <location filename="../QVideoHandPb.cpp" line="71"/>
        <source>Fast backward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="72"/>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="73"/>
        <source>Fast forward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="74"/>
        <source>Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="75"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="114"/>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="114"/>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>X%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>X1/%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>qvideoonlypb</name>
    <message>
        <location filename="../qvideoonlypb.ui" line="14"/>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="557"/>
        <location filename="../qvideoonlypb.cpp" line="562"/>
        <source>Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="557"/>
        <source>Snapshot saved to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="562"/>
        <source>Failed to capture image,errorno:%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

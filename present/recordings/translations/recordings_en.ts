<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10"/>
        <location filename="../QDownload.cpp" line="330"/>
        <location filename="../QDownload.cpp" line="531"/>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="13"/>
        <source>Download Recordings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="19"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="35"/>
        <source>Save to folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="46"/>
        <source>Browse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="51"/>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="56"/>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="60"/>
        <source>Tick every recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123"/>
        <source>Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="166"/>
        <source>Choose a Target Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="330"/>
        <source>Download failed, disk is full !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="389"/>
        <location filename="../QDownload.cpp" line="452"/>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="448"/>
        <source>Not converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="449"/>
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="452"/>
        <source>The file could not be made in the folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="510"/>
        <source>Stopping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="531"/>
        <source>It is downloading, are you sure you want to close?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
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
        <location filename="../qvideoonlypb.cpp" line="558"/>
        <location filename="../qvideoonlypb.cpp" line="563"/>
        <source>Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="558"/>
        <source>Snapshot saved to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="563"/>
        <source>Failed to capture image,errorno:%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

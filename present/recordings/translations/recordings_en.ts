<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10"/>
        <location filename="../QDownload.cpp" line="504"/>
        <location filename="../QDownload.cpp" line="841"/>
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
        <location filename="../QDownload.ui" line="57"/>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="62"/>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="66"/>
        <source>Tick every recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="197"/>
        <source>Interrupted downloads of an earlier run are being converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="244"/>
        <source>Interrupted downloads of an earlier run kept as partial files: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="191"/>
        <source>Half-written files of an earlier run removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="185"/>
        <location filename="../QDownload.cpp" line="258"/>
        <source>half-written files removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="242"/>
        <source>Interrupted downloads of an earlier run converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="254"/>
        <source>downloaded data kept as well: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="296"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="296"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="296"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="296"/>
        <source>Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="340"/>
        <source>Choose a Target Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="504"/>
        <source>Download failed, disk is full !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="564"/>
        <location filename="../QDownload.cpp" line="703"/>
        <location filename="../QDownload.cpp" line="723"/>
        <location filename="../QDownload.cpp" line="729"/>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="618"/>
        <source>Converting</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="633"/>
        <source>%1 of %n picture(s)</source>
        <translation>
            <numerusform>%1 of %n picture</numerusform>
            <numerusform>%1 of %n pictures</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="647"/>
        <source>%n byte(s)</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="648"/>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="649"/>
        <source>%n part(s) of the file not understood (%1)</source>
        <translation>
            <numerusform>%n part of the file not understood (%1)</numerusform>
            <numerusform>%n parts of the file not understood (%1)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="692"/>
        <source>%n picture(s) before the first key frame cannot be shown</source>
        <translation>
            <numerusform>%n picture before the first key frame cannot be shown</numerusform>
            <numerusform>%n pictures before the first key frame cannot be shown</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="699"/>
        <source>Not converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="700"/>
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="718"/>
        <location filename="../QDownload.cpp" line="732"/>
        <location filename="../tests/screenshots_test.cpp" line="200"/>
        <source>Incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="733"/>
        <source>Incomplete: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="734"/>
        <source>Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:
%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="639"/>
        <source>no sound (%1 s lost)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="246"/>
        <source>Interrupted downloads of an earlier run not converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="253"/>
        <source>downloaded data kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="641"/>
        <source>%1 s of %2 s of sound lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="654"/>
        <source>the last picture is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="655"/>
        <source>the last sound chunk is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="656"/>
        <source>the file ends inside a chunk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="658"/>
        <source>the file could not be read to its end</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="659"/>
        <source>the MP4 file could not take everything</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="704"/>
        <source>The file could not be made in the folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="706"/>
        <location filename="../tests/screenshots_test.cpp" line="181"/>
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="708"/>
        <source>Stopped before anything was received.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="710"/>
        <source>Stopped at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="711"/>
        <source>Stopped at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="715"/>
        <source>No data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="716"/>
        <source>The camera sent nothing for 10 seconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="719"/>
        <source>The camera stopped sending at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="720"/>
        <source>The camera stopped sending at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="724"/>
        <source>The downloaded data could not be written to the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="726"/>
        <source>The downloaded data could not be written to the disk. The part received is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="730"/>
        <source>The recording could not be converted into an MP4 file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="738"/>
        <source>Downloaded to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="739"/>
        <source>Downloaded to:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="750"/>
        <source>kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="818"/>
        <source>Stopping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="841"/>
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
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="124"/>
        <source>X%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="124"/>
        <source>X1/%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>fileplay</name>
    <message>
        <location filename="../fileplay.ui" line="6"/>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="21"/>
        <source>Source:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="25"/>
        <source>Time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="29"/>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="39"/>
        <source>Query</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="47"/>
        <source>Device Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="33"/>
        <source>All Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>Video source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="144"/>
        <location filename="../fileplay.cpp" line="152"/>
        <location filename="../fileplay.cpp" line="376"/>
        <source>PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="145"/>
        <location filename="../fileplay.cpp" line="153"/>
        <location filename="../fileplay.cpp" line="376"/>
        <source>Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="319"/>
        <source>Camera %1 has no recordings from %2 to %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="321"/>
        <source>This PC has no recordings from %1 to %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="323"/>
        <source>This PC has no recordings of %1 from %2 to %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="325"/>
        <location filename="../fileplay.cpp" line="332"/>
        <location filename="../fileplay.cpp" line="457"/>
        <location filename="../fileplay.cpp" line="465"/>
        <location filename="../fileplay.cpp" line="550"/>
        <location filename="../fileplay.cpp" line="558"/>
        <location filename="../fileplay.cpp" line="659"/>
        <location filename="../fileplay.cpp" line="759"/>
        <source>Search Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="332"/>
        <source>Start time can not later than the end of time!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="372"/>
        <source>recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="373"/>
        <source>Still being recorded: %1 MB so far</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="434"/>
        <source>Recordings Management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="435"/>
        <source>There is not a valid storage configuration file,please set it up in the configurations menu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="457"/>
        <source>No information of records in the configuration file!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="465"/>
        <source>Please select a device or check all of devices!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="550"/>
        <source>Please select a device!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="558"/>
        <location filename="../fileplay.cpp" line="659"/>
        <source>Failed to query the recordings on the device video.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="564"/>
        <source>Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="564"/>
        <source>Camera password not provided,please input.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="759"/>
        <source>Camera password is incorrect, please input the correct password</source>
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
        <location filename="../qvideoonlypb.cpp" line="636"/>
        <location filename="../qvideoonlypb.cpp" line="641"/>
        <source>Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="636"/>
        <source>Snapshot saved to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="641"/>
        <source>Failed to capture image,errorno:%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>videosearch</name>
    <message>
        <location filename="../videosearch.ui" line="6"/>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../videosearch.ui" line="10"/>
        <source>Playback</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

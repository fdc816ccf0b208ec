<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10"/>
        <location filename="../QDownload.cpp" line="493"/>
        <location filename="../QDownload.cpp" line="830"/>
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
        <location filename="../QDownload.cpp" line="242"/>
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
        <location filename="../QDownload.cpp" line="247"/>
        <source>half-written files removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="240"/>
        <source>Interrupted downloads of an earlier run converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="245"/>
        <source>downloaded data kept as well: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="285"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="285"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="285"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="285"/>
        <source>Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="329"/>
        <source>Choose a Target Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="493"/>
        <source>Download failed, disk is full !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="553"/>
        <location filename="../QDownload.cpp" line="692"/>
        <location filename="../QDownload.cpp" line="712"/>
        <location filename="../QDownload.cpp" line="718"/>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="607"/>
        <source>Converting</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="622"/>
        <source>%1 of %n picture(s)</source>
        <translation>
            <numerusform>%1 of %n picture</numerusform>
            <numerusform>%1 of %n pictures</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="636"/>
        <source>%n byte(s)</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="637"/>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="638"/>
        <source>%n part(s) of the file not understood (%1)</source>
        <translation>
            <numerusform>%n part of the file not understood (%1)</numerusform>
            <numerusform>%n parts of the file not understood (%1)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="681"/>
        <source>%n picture(s) before the first key frame cannot be shown</source>
        <translation>
            <numerusform>%n picture before the first key frame cannot be shown</numerusform>
            <numerusform>%n pictures before the first key frame cannot be shown</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="688"/>
        <source>Not converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="689"/>
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="707"/>
        <location filename="../QDownload.cpp" line="721"/>
        <location filename="../tests/screenshots_test.cpp" line="200"/>
        <source>Incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="722"/>
        <source>Incomplete: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="723"/>
        <source>Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:
%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="628"/>
        <source>no sound (%1 s lost)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="630"/>
        <source>%1 s of %2 s of sound lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="643"/>
        <source>the last picture is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="644"/>
        <source>the last sound chunk is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="645"/>
        <source>the file ends inside a chunk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="647"/>
        <source>the file could not be read to its end</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="648"/>
        <source>the MP4 file could not take everything</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="693"/>
        <source>The file could not be made in the folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="695"/>
        <location filename="../tests/screenshots_test.cpp" line="181"/>
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="697"/>
        <source>Stopped before anything was received.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="699"/>
        <source>Stopped at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="700"/>
        <source>Stopped at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="704"/>
        <source>No data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="705"/>
        <source>The camera sent nothing for 10 seconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="708"/>
        <source>The camera stopped sending at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="709"/>
        <source>The camera stopped sending at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="713"/>
        <source>The downloaded data could not be written to the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="715"/>
        <source>The downloaded data could not be written to the disk. The part received is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="719"/>
        <source>The recording could not be converted into an MP4 file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="727"/>
        <source>Downloaded to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="728"/>
        <source>Downloaded to:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="739"/>
        <source>kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="807"/>
        <source>Stopping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="830"/>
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
        <location filename="../fileplay.cpp" line="140"/>
        <location filename="../fileplay.cpp" line="148"/>
        <location filename="../fileplay.cpp" line="334"/>
        <source>PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="141"/>
        <location filename="../fileplay.cpp" line="149"/>
        <location filename="../fileplay.cpp" line="334"/>
        <source>Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="293"/>
        <location filename="../fileplay.cpp" line="415"/>
        <location filename="../fileplay.cpp" line="423"/>
        <location filename="../fileplay.cpp" line="468"/>
        <location filename="../fileplay.cpp" line="506"/>
        <location filename="../fileplay.cpp" line="514"/>
        <location filename="../fileplay.cpp" line="615"/>
        <location filename="../fileplay.cpp" line="715"/>
        <location filename="../fileplay.cpp" line="723"/>
        <source>Search Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="293"/>
        <source>Start time can not later than the end of time!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="330"/>
        <source>recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="331"/>
        <source>Still being recorded: %1 MB so far</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="392"/>
        <source>Recordings Management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="393"/>
        <source>There is not a valid storage configuration file,please set it up in the configurations menu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="415"/>
        <source>No information of records in the configuration file!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="423"/>
        <source>Please select a device or check all of devices!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="468"/>
        <location filename="../fileplay.cpp" line="723"/>
        <source>Device has no records !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="506"/>
        <source>Please select a device!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="514"/>
        <location filename="../fileplay.cpp" line="615"/>
        <source>Failed to query the recordings on the device video.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="520"/>
        <source>Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="520"/>
        <source>Camera password not provided,please input.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="715"/>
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

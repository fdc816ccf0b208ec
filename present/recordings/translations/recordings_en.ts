<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10"/>
        <location filename="../QDownload.cpp" line="392"/>
        <location filename="../QDownload.cpp" line="678"/>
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
        <location filename="../QDownload.cpp" line="130"/>
        <source>Interrupted downloads of an earlier run are being converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="146"/>
        <source>Interrupted downloads of an earlier run kept as partial files: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>Half-written files of an earlier run removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>half-written files removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="148"/>
        <source>downloaded data kept as well: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="183"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="183"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="183"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="183"/>
        <source>Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="227"/>
        <source>Choose a Target Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="392"/>
        <source>Download failed, disk is full !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="452"/>
        <location filename="../QDownload.cpp" line="550"/>
        <location filename="../QDownload.cpp" line="568"/>
        <location filename="../QDownload.cpp" line="574"/>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="506"/>
        <source>Converting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="538"/>
        <source>Not converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="539"/>
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="542"/>
        <location filename="../QDownload.cpp" line="564"/>
        <source>Incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>Incomplete: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:
%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>%1 of %2 pictures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>no sound (%1 s lost)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>%1 s of %2 s of sound lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>%1 parts of the file not understood (%2 bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>the last picture is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>the last sound chunk is cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>the file ends inside a chunk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>the file could not be read to its end</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>the MP4 file could not take everything</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" />
        <source>%1 pictures before the first key frame cannot be shown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="551"/>
        <source>The file could not be made in the folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="553"/>
        <location filename="../tests/screenshots_test.cpp" line="170"/>
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="555"/>
        <source>Stopped before anything was received.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="557"/>
        <source>Stopped at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="558"/>
        <source>Stopped at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="561"/>
        <source>No data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="562"/>
        <source>The camera sent nothing for 10 seconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="565"/>
        <source>The camera stopped sending at %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="566"/>
        <source>The camera stopped sending at %1%. The part received is kept in:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="569"/>
        <source>The downloaded data could not be written to the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="571"/>
        <source>The downloaded data could not be written to the disk. The part received is kept in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="575"/>
        <source>The recording could not be converted into an MP4 file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="578"/>
        <source>Downloaded to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="579"/>
        <source>Downloaded to:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="586"/>
        <source>kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="655"/>
        <source>Stopping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="678"/>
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
        <location filename="../fileplay.cpp" line="31"/>
        <source>All Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="97"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="97"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="97"/>
        <source>Video source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="97"/>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="136"/>
        <location filename="../fileplay.cpp" line="144"/>
        <location filename="../fileplay.cpp" line="302"/>
        <source>PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="137"/>
        <location filename="../fileplay.cpp" line="145"/>
        <location filename="../fileplay.cpp" line="302"/>
        <source>Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="271"/>
        <location filename="../fileplay.cpp" line="387"/>
        <location filename="../fileplay.cpp" line="395"/>
        <location filename="../fileplay.cpp" line="440"/>
        <location filename="../fileplay.cpp" line="478"/>
        <location filename="../fileplay.cpp" line="486"/>
        <location filename="../fileplay.cpp" line="587"/>
        <location filename="../fileplay.cpp" line="687"/>
        <location filename="../fileplay.cpp" line="695"/>
        <source>Search Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="271"/>
        <source>Start time can not later than the end of time!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="364"/>
        <source>Recordings Management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="365"/>
        <source>There is not a valid storage configuration file,please set it up in the configurations menu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="387"/>
        <source>No information of records in the configuration file!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="395"/>
        <source>Please select a device or check all of devices!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="440"/>
        <location filename="../fileplay.cpp" line="695"/>
        <source>Device has no records !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="478"/>
        <source>Please select a device!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="486"/>
        <location filename="../fileplay.cpp" line="587"/>
        <source>Failed to query the recordings on the device video.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="492"/>
        <source>Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="492"/>
        <source>Camera password not provided,please input.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="687"/>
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
        <location filename="../qvideoonlypb.cpp" line="566"/>
        <location filename="../qvideoonlypb.cpp" line="571"/>
        <source>Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="566"/>
        <source>Snapshot saved to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="571"/>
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

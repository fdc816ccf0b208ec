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
        <location filename="../fileplay.cpp" line="29"/>
        <source>All Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95"/>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95"/>
        <source>Size(MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95"/>
        <source>Video source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95"/>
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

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
<context>
    <name>QPtzCtrol</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
</context>
<context>
    <name>QPtzFrame</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Left</translation>
    </message>
</context>
<context>
    <name>QVideoHand</name>
    <message>
        <source>Snapshot</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>Alarm recording</source>
        <translation>Alarm recording</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>Manual recording can not be executed , as there is an alarm vieo recording under going.</source>
        <translation>Manual recording can not be executed , as there is an alarm vieo recording under going.</translation>
    </message>
</context>
<context>
    <name>QVideoOnly</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Closed all</source>
        <translation>Closed all</translation>
    </message>
    <message>
        <source>Snapshot</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>Hight definition</source>
        <translation>Hight definition</translation>
    </message>
    <message>
        <source>Standard definition</source>
        <translation>Standard definition</translation>
    </message>
    <message>
        <source>Close the video</source>
        <translation>Close the video</translation>
    </message>
    <message>
        <source>The client will run in the background because a alarm video is under recording.Are you sure you want to close?</source>
        <translation>The client will run in the background because a alarm video is under recording.Are you sure you want to close?</translation>
    </message>
    <message>
        <source>A running record will be stopped after closing the client. Are you sure to close it?</source>
        <translation>A running record will be stopped after closing the client. Are you sure to close it?</translation>
    </message>
    <message>
        <source>%1 running record will be stopped after closing. Are you sure to close it?</source>
        <translation>%1 running record will be stopped after closing. Are you sure to close it?</translation>
    </message>
</context>
<context>
    <name>realvideo</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>quit_trip</source>
        <translation>Press Esc to leave full screen</translation>
    </message>
    <message>
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message>
        <source>Preview(%1) failed !</source>
        <translation>Preview(%1) failed !</translation>
    </message>
    <message>
        <source>Password is error, please enter again!</source>
        <translation>Password is error, please enter again!</translation>
    </message>
</context>
</TS>

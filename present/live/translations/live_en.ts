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
        <translation>The snapshot was saved to </translation>
    </message>
</context>
<context>
    <name>LiveAlarms</name>
    <message>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Alarm type</source>
        <translation>Alarm type</translation>
    </message>
    <message>
        <source>Device UUID</source>
        <translation>Device UUID</translation>
    </message>
    <message>
        <source>Video block alarm</source>
        <translation>Video block alarm</translation>
    </message>
    <message>
        <source>IO Alarm</source>
        <translation>IO Alarm</translation>
    </message>
    <message>
        <source>Motion Detection alarm</source>
        <translation>Motion Detection alarm</translation>
    </message>
    <message>
        <source>Disarm</source>
        <translation>Disarm</translation>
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
        <translation>Manual recording is not possible while an alarm recording is running.</translation>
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
        <translation>Close all</translation>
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
        <translation>High definition</translation>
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
        <translation>An alarm recording of this camera is running; it goes on without the picture. Do you want to close the video?</translation>
    </message>
    <message>
        <source>A running record will be stopped after closing the client. Are you sure to close it?</source>
        <translation>The recording of this camera stops when the video is closed. Do you want to close it?</translation>
    </message>
    <message>
        <source>%1 running record will be stopped after closing. Are you sure to close it?</source>
        <translation>%1 recordings stop when the videos are closed. Do you want to close them?</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>The recording of %1 did not start: no disk is ticked with a share above 0 %, so nothing can be written (Config, Config Storage).</source>
        <translation>The recording of %1 did not start: no disk is ticked with a share above 0 %, so nothing can be written (Config, Config Storage).</translation>
    </message>
    <message>
        <source>%1 recordings stopped:</source>
        <translation>%1 recordings stopped:</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: every record disk is full, and no older recording may be overwritten or removing them would not make room (Config, Config Storage).</source>
        <translation>The recording of %1 stopped: every record disk is full, and no older recording may be overwritten or removing them would not make room (Config, Config Storage).</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the disk of the record folder %2 is full.</source>
        <translation>The recording of %1 stopped: the disk of the record folder %2 is full.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the record folder %2 was removed while it was recorded into. The folder was made again; start the recording again to go on.</source>
        <translation>The recording of %1 stopped: the record folder %2 was removed while it was recorded into. The folder was made again; start the recording again to go on.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: its record file in %2 was deleted while it was written.</source>
        <translation>The recording of %1 stopped: its record file in %2 was deleted while it was written.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the record folder %2 cannot be made.</source>
        <translation>The recording of %1 stopped: the record folder %2 cannot be made.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: its record file in %2 cannot be written. Check that the disk of that folder is there, has room and may be written to, then start the recording again.</source>
        <translation>The recording of %1 stopped: its record file in %2 cannot be written. Check that the disk of that folder is there, has room and may be written to, then start the recording again.</translation>
    </message>
</context>
<context>
    <name>qmultivideo</name>
    <message>
        <source>Camera offline</source>
        <translation>Camera offline</translation>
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
        <translation>The preview of %1 failed!</translation>
    </message>
    <message>
        <source>Password is error, please enter again!</source>
        <translation>The password is not correct, please enter it again!</translation>
    </message>
</context>
</TS>

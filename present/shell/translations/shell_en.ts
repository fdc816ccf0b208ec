<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US">
<context>
    <name>CMessageBox</name>
    <message>
        <location filename="../messagebox.cpp" line="137" />
        <source>Yes</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../messagebox.cpp" line="138" />
        <source>No</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../messagebox.cpp" line="143" />
        <source>OK</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>Client</name>
    <message>
        <location filename="../client.ui" line="7" />
        <source>VelkoPC</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="25" />
        <source>IP camera client</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="31" />
        <location filename="../client.ui" line="32" />
        <location filename="../client.ui" line="65" />
        <location filename="../client.cpp" line="1318" />
        <location filename="../client.cpp" line="1334" />
        <location filename="../tests/screenshots_test.cpp" line="522" />
        <source>Preview</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="38" />
        <source>Recordings and Playback</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="39" />
        <source>Playback</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="44" />
        <location filename="../client.ui" line="45" />
        <source>Alarm Log</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="50" />
        <location filename="../client.ui" line="51" />
        <source>Config</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="56" />
        <source>Add device</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="74" />
        <location filename="../client.cpp" line="1095" />
        <source>Unmute All</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="86" />
        <source>4</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="87" />
        <source>4 Video Windows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="93" />
        <source>8</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="94" />
        <source>8 Video Windows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="100" />
        <source>16</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="101" />
        <source>16 Video Windows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="107" />
        <source>25</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="108" />
        <source>25 Video Windows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="114" />
        <source>Fullscreen</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="124" />
        <source>&lt;&lt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="125" />
        <source>Previous Group</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="130" />
        <source>&gt;&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="131" />
        <source>Next Group</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="140" />
        <source>About</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="145" />
        <source>Minimize</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="150" />
        <location filename="../client.cpp" line="1149" />
        <source>Restore Down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.ui" line="155" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="547" />
        <source>The camera did not answer the search on the local network.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="549" />
        <source>The P2P connection could not be started on this computer (Velko.log in the log folder says why).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="551" />
        <source>The camera could not be checked (error %1).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="746" />
        <source>The device list could not be stored. The change holds until the program ends and is stored with the next change.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="766" />
        <source>The camera list kept when VelkoPC last ended, %1, was not taken now: %2. It was left as it is and is taken at a start that can read the stored camera list.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="774" />
        <source>The camera list kept when VelkoPC last ended, %1, was not taken: %2. The camera list shown is the one stored.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="777" />
        <source>The camera list kept when VelkoPC last ended was not taken: %1. The camera list shown is the one stored; the kept list was put aside as %2.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="799" />
        <location filename="../client.cpp" line="812" />
        <source>the store norvik.db could not be written</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="800" />
        <location filename="../tests/screenshots_test.cpp" line="196" />
        <source>The camera list could not be stored when VelkoPC last ended; it was kept as %1. It cannot be stored now either (%2): the kept list (%3 cameras) is shown, and it stays kept until a change of the camera list can be stored.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="819" />
        <source>The camera list could not be stored as VelkoPC ends: %1. It was kept as %2 and is stored at the next start.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="824" />
        <source>The camera list could not be stored as VelkoPC ends: %1. It could not be kept aside either (%2): the next start shows the camera list stored before, and cameras added or changed since must be added again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="859" />
        <location filename="../tests/screenshots_test.cpp" line="239" />
        <source>P2P platform</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="891" />
        <location filename="../client.cpp" line="1047" />
        <source>Connect</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="892" />
        <location filename="../client.cpp" line="1048" />
        <source>Connect all</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="893" />
        <location filename="../client.cpp" line="1049" />
        <source>Delete</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="894" />
        <location filename="../client.cpp" line="1050" />
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="900" />
        <location filename="../client.cpp" line="1046" />
        <source>Device List</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1036" />
        <source>Cameras: %1 online of %2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1037" />
        <source>User: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1038" />
        <source>P2P: no platform account set (velko.ini)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1039" />
        <source>Sound: off, no sound device could be opened</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1095" />
        <source>Mute All</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1150" />
        <source>Maximize</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1165" />
        <location filename="../client.cpp" line="1250" />
        <location filename="../client.cpp" line="1348" />
        <source>PC Client</source>
        <translation>VelkoPC</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1165" />
        <source>Are you sure to close the client?</source>
        <translation>Do you want to close VelkoPC?</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1250" />
        <source>Pls provide the camera password before visiting it</source>
        <translation>Please enter the camera's password before viewing it.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1332" />
        <source>Camera %1 is offline. It can be watched once it is online again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1349" />
        <source>Preview (%1) failed !</source>
        <translation>The preview of %1 failed!</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="745" />
        <location filename="../client.cpp" line="828" />
        <location filename="../client.cpp" line="1382" />
        <source>Device Management</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="759" />
        <source>A file at %1 claims to be a camera list kept when VelkoPC last ended, but it was not taken: %2. It was left as it is; the camera list shown is the one stored before.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="785" />
        <source>The camera list kept when VelkoPC last ended, %1, is damaged (%2) and cannot be taken; the camera list shown is the one stored before.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="788" />
        <source>The camera list kept when VelkoPC last ended is damaged (%1) and cannot be taken. It was put aside as %2; the camera list shown is the one stored before.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="795" />
        <source>The camera list could not be stored when VelkoPC last ended; it was kept aside, and its cameras (%1) are stored now.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1319" />
        <location filename="../tests/screenshots_test.cpp" line="523" />
        <source>Camera %1 is coming up: its connection is still being checked. Its live view starts as soon as it is online.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1383" />
        <source>The current device is under previewing or recording playing back. Pls stop that before removing it.</source>
        <translation>This camera is shown live or its recordings are playing back. Please stop that before removing it.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1413" />
        <source>Setup Device</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../client.cpp" line="1413" />
        <source>Device is offline !</source>
        <translation>The camera is offline!</translation>
    </message>
</context>
<context>
    <name>DataOwner</name>
    <message>
        <location filename="../dataowner.cpp" line="62" />
        <source>VelkoPC runs as root here, but its data folder %1 belongs to the user %2. What it would write there (settings, users, camera list, logs, recordings) would belong to root, and %2 could no longer use it. VelkoPC does not start as root on another user's data folder: please start it as %2.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../dataowner.cpp" line="92" />
        <source>These files in the data folder %1 belong to %2, not to you (%3), most likely left by a run of VelkoPC as %2 (for example with sudo): %4. VelkoPC reads what it may but cannot change them, so what they hold (settings, logins, record settings, recordings) is not kept. To give them back to you, run: sudo chown -R %3 "%1"</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>OperationLog</name>
    <message>
        <location filename="../oplogentry.cpp" line="30" />
        <source>User login</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="31" />
        <source>User exit</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="32" />
        <location filename="../oplogentry.cpp" line="33" />
        <source>Device:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="32" />
        <source> Online</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="33" />
        <source> Offline</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="34" />
        <source>Add device:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="35" />
        <source>Remove device:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="36" />
        <source>Rename:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="37" />
        <source>Change Password:</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>PasswordRule</name>
    <message>
        <location filename="../passwordrule.cpp" line="22" />
        <source>a space</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="23" />
        <source>a blank or control character</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="26" />
        <source>the character "%1"</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="28" />
        <source>more than 31 characters</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QAboutDlg</name>
    <message>
        <location filename="../aboutdlg.ui" line="6" />
        <location filename="../aboutdlg.ui" line="9" />
        <source>About</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="24" />
        <source>Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="31" />
        <source>Version:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="38" />
        <source>OK</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QAddDevice</name>
    <message>
        <location filename="../adddevice.ui" line="6" />
        <location filename="../adddevice.ui" line="9" />
        <source>Add Camera</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.ui" line="30" />
        <source>Check all</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.ui" line="34" />
        <source>Add Device Manually</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.ui" line="45" />
        <source>Add</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.ui" line="50" />
        <source>Exit</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="33" />
        <source>The camera did not answer in time.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="35" />
        <location filename="../tests/screenshots_test.cpp" line="324" />
        <source>The camera demands a login: allow ONVIF access without a login on the camera.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="36" />
        <source>The camera refused the request.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="37" />
        <source>The camera's answer could not be used.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="38" />
        <source>The camera's address cannot be used.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>Camera ID</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>IP</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>ONVIF URL</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="205" />
        <source>No new camera was found on the network.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="261" />
        <location filename="../adddevice.cpp" line="379" />
        <location filename="../adddevice.cpp" line="412" />
        <location filename="../tests/screenshots_test.cpp" line="135" />
        <source>Add Device</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="261" />
        <source>Please select one or more devices to add!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="264" />
        <source>Adding the checked cameras ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="302" />
        <location filename="../tests/screenshots_test.cpp" line="127" />
        <source>Failed to add device,id:[%1]</source>
        <translation>Failed to add device [%1].</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="307" />
        <source>Device [%1] has been added, the name is [%2].</source>
        <translation>Device [%1] has been added already as [%2].</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="366" />
        <source>Device %1 was added.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../adddevice.cpp" line="412" />
        <source>Failed to add device (%1)</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QAlarmSearch</name>
    <message>
        <location filename="../alarmsearch.ui" line="6" />
        <location filename="../alarmsearch.ui" line="9" />
        <location filename="../alarmsearch.cpp" line="97" />
        <source>Alarm Log</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="19" />
        <source>Device:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="27" />
        <source>Time Range:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="48" />
        <source>Search</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="49" />
        <source>Searched</source>
        <translation>Search</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>No.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Device ID</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Time</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Alarm Type</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="103" />
        <source>External sensor alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="104" />
        <source>Motion detect alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="105" />
        <source>IO Alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="106" />
        <source>Video block alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="107" />
        <source>Human detect alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="111" />
        <source>Other alarm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="241" />
        <source>Start time can not later than the end of time!</source>
        <translation>The start cannot be later than the end!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="247" />
        <source>Search time can not longer than 7 days!</source>
        <translation>The range cannot begin more than 7 days ago!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="261" />
        <source>Please select a device!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="263" />
        <source>Only P2P cameras keep an alarm log that can be read here. ONVIF cameras show their alarms in the alarm table of the Preview page.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="348" />
        <location filename="../alarmsearch.cpp" line="353" />
        <source>Failed to query the alarm log on the device video.</source>
        <translation>Failed to query the camera's alarm log.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="278" />
        <source>Camera password not provided,please input.</source>
        <translation>The camera password is missing, please enter it.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="108" />
        <source>Motion detect alarm (backup detector)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="292" />
        <source>The password is too long.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="319" />
        <source>Asking camera %1 for its alarm log ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="363" />
        <source>Waiting for the alarm log of camera %1 ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="421" />
        <source>ONVIF cameras are not listed: they keep no alarm log here.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="437" />
        <source>Camera password is incorrect, please input the correct password</source>
        <translation>The camera password is not correct, please enter the correct one.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="450" />
        <source>Camera %1 did not answer the alarm log query in time.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="454" />
        <source>The alarm log of camera %1 may be incomplete: the camera stopped answering.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="460" />
        <source>Device has no alarm log !</source>
        <translation>The camera has no alarms in this range.</translation>
    </message>
</context>
<context>
    <name>QLogin</name>
    <message>
        <location filename="../login.ui" line="6" />
        <source>VelkoPC Login</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="13" />
        <source>IP camera client</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="21" />
        <location filename="../login.ui" line="24" />
        <source>Username</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="28" />
        <location filename="../login.ui" line="32" />
        <source>Password</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="37" />
        <source>Remember Password</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="42" />
        <source>Help</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="48" />
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="61" />
        <source>Language:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="71" />
        <source>Local IP:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="85" />
        <location filename="../login.cpp" line="243" />
        <location filename="../login.cpp" line="394" />
        <location filename="../tests/screenshots_test.cpp" line="122" />
        <location filename="../tests/screenshots_test.cpp" line="233" />
        <source>Login</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.ui" line="92" />
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="248" />
        <source>User name can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="253" />
        <source>User name is too long!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="257" />
        <source>Password can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="276" />
        <location filename="../tests/screenshots_test.cpp" line="234" />
        <source>The remembered login has ended: the password was changed or the user store was made anew. Please enter the password.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="293" />
        <source>The password holds a character that no password can hold. Please check the password.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="295" />
        <source>The password is longer than a password can be (31 characters). Please check the password.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="316" />
        <source>Can't get local ip, exit!</source>
        <translation>No local IP address was found; VelkoPC ends.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="322" />
        <location filename="../tests/screenshots_test.cpp" line="123" />
        <source>Username does not exist!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="326" />
        <source>Password incorrect, please have a check and try again.</source>
        <translation>The password is not correct. Please check it and try again.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="332" />
        <source>The user store users.db cannot be used, so nobody can log in. The log (log/Velko.log) says why.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="334" />
        <source>The user store users.db cannot be used (%1), so nobody can log in.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="339" />
        <source>Unknown error!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../login.cpp" line="385" />
        <source>Login Password Instruction:
</source>
        <translation>Login Password Instruction:
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="386" />
        <source>1. Initial login username: </source>
        <translation>1. Initial login username: </translation>
    </message>
    <message>
        <location filename="../login.cpp" line="387" />
        <source>2. Initial login password: the start command scripts/run.sh prints it at the first start (see README.md)
</source>
        <translation>2. Initial login password: the start command scripts/run.sh prints it at the first start (see README.md)
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="389" />
        <source>3. Change the login password later in the program: Config -&gt; User Manager
</source>
        <translation>3. Change the login password later in the program: Config -&gt; User Manager
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="390" />
        <source>4. If you forget the login password, end VelkoPC, move the file users.db out of the data folder %1 and start VelkoPC again: it makes the initial account again (the other accounts are then gone)</source>
        <translation>4. If you forget the login password, end VelkoPC, move the file users.db out of the data folder %1 and start VelkoPC again: it makes the initial account again (the other accounts are then gone)</translation>
    </message>
</context>
<context>
    <name>QManualDial</name>
    <message>
        <location filename="../manualdial.ui" line="6" />
        <location filename="../manualdial.ui" line="9" />
        <location filename="../manualdial.cpp" line="45" />
        <source>Manual</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="19" />
        <source>Camera ID:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="25" />
        <source>Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="31" />
        <source>Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="40" />
        <source>Camera ID</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="41" />
        <source>You can find Camera ID on the back of the camera.It is like A0000188.</source>
        <translation>You can find the camera ID on the back of the camera. It looks like A000188.</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="48" />
        <source>Camera Name</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="49" />
        <source>Name the Camera...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="57" />
        <source>Camera Password</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="58" />
        <source>You can find the default password on the back of the camera.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="68" />
        <source>Add</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.ui" line="74" />
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="67" />
        <source>ID can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="75" />
        <location filename="../manualdial.cpp" line="161" />
        <source>ID is not correct !</source>
        <translation>The ID is not correct!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="83" />
        <location filename="../manualdial.cpp" line="341" />
        <source>Device[%1] has been added, check [%2].</source>
        <translation>Device [%1] has been added already, see [%2].</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="89" />
        <source>Please inupt Name.</source>
        <translation>Please input a name.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="96" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="102" />
        <source>Please input password.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="107" />
        <source>The password is too long.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="120" />
        <source>Looking for camera %1 ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="157" />
        <source>Unable to connect server (ID:%1) (errorno:%2)!</source>
        <translation>Unable to connect to the server (ID: %1) (error %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="165" />
        <location filename="../manualdial.cpp" line="243" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Unable to connect to device %1 (error %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="191" />
        <source>Camera %1 is checking the password ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="311" />
        <source>Password incorrect!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../manualdial.cpp" line="330" />
        <source>Manually add device(%1) successfully!</source>
        <translation>Device %1 was added.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="360" />
        <source>Camera %1 did not answer the password check. Please make sure it is online and try again.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QPasswd</name>
    <message>
        <location filename="../passwd.ui" line="6" />
        <location filename="../passwd.ui" line="9" />
        <source>Password</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="22" />
        <source>ID:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="29" />
        <source>Default device ID can be found on the back of the camera</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="33" />
        <source>Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="40" />
        <source>Name the camera</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="44" />
        <source>Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="51" />
        <source>Default device password can be found on the back of the camera</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="56" />
        <source>Confirm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.ui" line="61" />
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.cpp" line="40" />
        <source>Property</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwd.cpp" line="40" />
        <source>Please input password.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QPasswdFrm</name>
    <message>
        <location filename="../passwdfrm.ui" line="6" />
        <source>Frame</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="12" />
        <source>Device ID:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="19" />
        <location filename="../passwdfrm.ui" line="29" />
        <source>The device name...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="23" />
        <source>Device Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="33" />
        <source>Old Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="40" />
        <source>The original password...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="44" />
        <source>New Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="51" />
        <source>The new password consists of 6-30 characters (0-9,a-z,A-Z);
Special characters are not allowed.
The password must not begin with "0".</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="57" />
        <source>Confirm:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="64" />
        <source>The confirm password must be the same with the new password. </source>
        <translation>Type the new password once more.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="69" />
        <source>Confirm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="53" />
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="94" />
        <source>Name can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="96" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="99" />
        <source>Old password can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="101" />
        <source>New password can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="103" />
        <source>New password can not be same with old password!</source>
        <translation>The new password must differ from the old one!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="105" />
        <source>New password must consists of 6-30 characters!</source>
        <translation>The new password must have 6 to 30 characters!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="107" />
        <source>New password must not begin with '0' !</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="109" />
        <source>Confirm password can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="111" />
        <source>New password can be same with confirm password!</source>
        <translation>The new password and its confirmation differ!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="133" />
        <source>Sending the new password to camera %1 ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="169" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Unable to connect to device %1 (error %2)!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="175" />
        <source>The new password could not be sent to the camera (error %1).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="185" />
        <source>Waiting for camera %1 to take the new password ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="214" />
        <source>Change device [%1] Password failed, Please enter the correct old password !</source>
        <translation>The password of device [%1] was not changed. Please enter the correct old password!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="222" />
        <source>Modify successful !</source>
        <translation>Saved.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="235" />
        <source>Camera %1 did not answer the password change in time. The stored password was not changed.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QPropertyDial</name>
    <message>
        <location filename="../propertydial.ui" line="6" />
        <location filename="../propertydial.ui" line="9" />
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../propertydial.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../propertydial.ui" line="26" />
        <source>Camera Editor</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../propertydial.ui" line="33" />
        <source>Change password</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QRenameFrm</name>
    <message>
        <location filename="../renamefrm.ui" line="6" />
        <source>Frame</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.ui" line="12" />
        <source>Device ID:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.ui" line="22" />
        <source>Device Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.ui" line="28" />
        <source>Name must be less than 32</source>
        <translation>At most 31 characters</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="32" />
        <source>Device Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.ui" line="39" />
        <source>The new password consists of 6-30 characters (0-9,a-z,A-Z); 
Special characters are not allowed.
The password must not begin with "0".</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.ui" line="46" />
        <source>Confirm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="28" />
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="35" />
        <source>Name can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="42" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="51" />
        <source>Password can not be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="58" />
        <source>The password is too long.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="70" />
        <source>Modify successful !</source>
        <translation>Saved.</translation>
    </message>
</context>
<context>
    <name>QTipWidget</name>
    <message>
        <location filename="../tipwidget.ui" line="6" />
        <source>Notice</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../tipwidget.ui" line="14" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>StoreNotice</name>
    <message>
        <location filename="../storenotices.cpp" line="88" />
        <source>The disk of the data folder %1 is full (%2 KB free). The stored data was opened and nothing of it is lost, but changes (the camera list, passwords, remembered logins, settings, the operation log) may not be kept until there is room again. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="107" />
        <source>The settings file velko.ini was missing, so new settings were made. The platform account and the other settings must be set again, and stored camera passwords must be entered again (putting the old velko.ini back opens them again).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="112" />
        <source>The settings file velko.ini was damaged. It was kept as %1 and new settings were made. The platform account and the other settings must be set again, and camera passwords stored under the old settings must be entered again (putting the old file back as velko.ini opens them again).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="119" />
        <source>The settings file velko.ini is read-only: its settings are used, but changes to them are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="123" />
        <source>The settings file %1 cannot be opened (%2). It was left as it is, and the program runs without its settings: the platform account is not set, camera passwords stored under it cannot be opened, and changes of the settings are not kept. Check the file's owner and rights, then start VelkoPC again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="131" />
        <source>The settings file %1 was read and its settings are used, but it cannot be written: changes of the settings, and the new key for camera passwords, hold for this run only.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="135" />
        <source>The settings file %1 cannot be read or written. The program runs with new settings that are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="138" />
        <source>The settings file velko.ini was damaged. It was kept as %1, but new settings cannot be written: they hold for this run only.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="146" />
        <source>These values in the settings file %1 cannot be used, so the program runs as if they were not set; they were left in the file as written: %2. Mend them there and start VelkoPC again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="157" />
        <source>It now has the initial account "%1" with its initial password (see Help on the login dialog).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="164" />
        <location filename="../tests/screenshots_test.cpp" line="205" />
        <source>The data folder %1 is new, and its disk is full (%2 KB free): the user store users.db cannot be made there, so nobody can log in. Nothing was stored there before, so nothing is lost. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="169" />
        <source>The data folder %1 is new, and its disk is full (%2 KB free): what is done now (the camera list, passwords, remembered logins, settings, the operation log) may not be kept. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="183" />
        <source>The user store users.db was missing, so a new one was made.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="187" />
        <source>The user store users.db was empty, so a new one was made.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="189" />
        <source>The user store users.db was damaged. It was kept as %1 and a new one was made.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="191" />
        <source>Accounts that could still be read from it: %1.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="194" />
        <source>Remembered logins have ended.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="197" />
        <source>The user store users.db is read-only: logging in works, but password changes and remembered logins are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="202" />
        <source>The user store users.db cannot be opened or made, so nobody can log in. The log (log/Velko.log) says why.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="204" />
        <source>The user store users.db cannot be opened (%1). It was left as it is, so nobody can log in until it can be opened again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="222" />
        <source>The list of users remembered on this computer, localusr.db, was missing: remembered logins and languages start anew.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="226" />
        <source>The list of users remembered on this computer, localusr.db, was damaged. It was kept as %1 and a new one was made with the users that could still be read from it: %2.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="232" />
        <source>The list of users remembered on this computer, localusr.db, is read-only: remembered logins and languages are not updated.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="236" />
        <source>The list of users remembered on this computer, localusr.db, cannot be opened (%1). It was left as it is: no login is remembered this time, and none is kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="241" />
        <source>The list of users remembered on this computer, localusr.db, can be neither read nor made: no login is remembered.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="256" />
        <source>The camera list and operation log norvik.db was missing, so a new one was made: the camera list starts empty.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="261" />
        <source>The camera list and operation log norvik.db was empty, so a new one was made: the camera list starts empty.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="264" />
        <source>The camera list and operation log norvik.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: %2 cameras and %3 operation log entries.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="272" />
        <source>The camera list and operation log norvik.db is read-only: the cameras are shown, but changes to the camera list and new operation log entries are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="277" />
        <source>The camera list and operation log norvik.db cannot be opened or made: cameras added now are not kept. The log (log/Velko.log) says why.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="279" />
        <source>The camera list and operation log norvik.db cannot be opened (%1). It was left as it is: the camera list starts empty, and cameras added now are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="299" />
        <source>The record settings file storage.db was missing, so a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="305" />
        <source>The record settings file storage.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: the record and snapshot folders and %2 record disk settings. Please check them (Config, Config Storage).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="310" />
        <source>The record settings file storage.db was damaged. It was kept as %1 and a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="316" />
        <source>The record settings file storage.db is read-only: its settings are used, but changes to them are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="320" />
        <source>The record settings file storage.db cannot be opened (%1). It was left as it is: the default record settings hold for this run, and changes to them are not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="325" />
        <source>The record settings file storage.db can be neither read nor kept aside: the default record settings hold for this run. The log (log/Velko.log) says why.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="342" />
        <source>The download folder file download.db was missing, so a new one was made: recordings are downloaded into %1 until another folder is chosen.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="348" />
        <source>The download folder file download.db was empty, so a new one was made: recordings are downloaded into %1 until another folder is chosen.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="351" />
        <source>The download folder file download.db was damaged. It was kept as %1 and a new one was made: recordings are downloaded into %2 until another folder is chosen.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="356" />
        <source>The download folder file download.db is read-only: recordings are downloaded into %1, and another folder chosen is not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="361" />
        <source>The download folder file download.db cannot be opened (%1). It was left as it is: recordings are downloaded into %2, and another folder chosen is not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="366" />
        <source>The download folder file download.db cannot be used (%1): recordings are downloaded into %2, and another folder chosen is not kept.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="379" />
        <source>The P2P identity file license.dat cannot be used: %1. It was left as it is; the platform's server list is not kept, so each start asks the default platform server.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="390" />
        <source>The stored passwords of these cameras cannot be opened while the settings file velko.ini cannot be opened: %1. They are kept as they are; once velko.ini can be read again they open again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="394" />
        <source>The stored passwords of these cameras cannot be opened with the current settings (velko.ini) and must be entered again: %1. Until a new password is entered, the stored one is kept as it is.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="404" />
        <source>No P2P platform account is set: cameras added by ID stay offline until Platform/account and Platform/password are set in velko.ini (see the README).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../storenotices.cpp" line="415" />
        <source>Stored data</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>UnsavedDevices</name>
    <message>
        <location filename="../unsaveddevices.cpp" line="109" />
        <source>it is not a folder</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="111" />
        <source>the folder belongs to another user (%1)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="213" />
        <source>it is a link</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="221" />
        <source>it is not a file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="223" />
        <source>it belongs to another user (%1)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="225" />
        <source>other users may read or write it</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="227" />
        <source>it has other names (links)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="248" />
        <source>an earlier version of VelkoPC kept it without noting which stored camera list it replaces</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="284" />
        <source>it belongs to an earlier data folder at the same path, which was made anew since</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="386" />
        <source>the stored camera list cannot be read</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="395" />
        <source>the stored camera list was changed after it was kept</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="434" />
        <source>a camera list kept earlier waits at %1 and is not replaced</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="273" />
        <source>it belongs to another data folder (%1)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="88" />
        <source>%1 belongs to another user (%2), so nothing is made in it</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="93" />
        <source>%1 cannot be made: %2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../tests/screenshots_test.cpp" line="201" />
        <location filename="../unsaveddevices.cpp" line="330" />
        <source>the disk of the data folder %1 is full (%2 KB free)</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.cpp" line="88" />
        <source>VelkoPC is already running for the data folder %1.</source>
        <translation type="unfinished" />
    </message>
</context>
</TS>
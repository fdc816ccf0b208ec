<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CMessageBox</name>
    <message>
        <location filename="../messagebox.cpp" line="27"/>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../messagebox.cpp" line="28"/>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../messagebox.cpp" line="33"/>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Client</name>
    <message>
        <location filename="../client.ui" line="7"/>
        <source>VelkoPC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="26"/>
        <location filename="../client.ui" line="27"/>
        <location filename="../client.ui" line="60"/>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="33"/>
        <source>Recordings and Playback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="34"/>
        <source>Playback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="39"/>
        <location filename="../client.ui" line="40"/>
        <source>Alarm Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="45"/>
        <location filename="../client.ui" line="46"/>
        <source>Config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="51"/>
        <source>Add device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="69"/>
        <location filename="../client.cpp" line="671"/>
        <source>Unmute All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="81"/>
        <source>4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="82"/>
        <source>4 Video Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="88"/>
        <source>8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="89"/>
        <source>8 Video Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="95"/>
        <source>16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="96"/>
        <source>16 Video Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="102"/>
        <source>25</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="103"/>
        <source>25 Video Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="109"/>
        <source>Fullscreen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="119"/>
        <source>&lt;&lt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="120"/>
        <source>Previous Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="125"/>
        <source>&gt;&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="126"/>
        <source>Next Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="135"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="140"/>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="145"/>
        <location filename="../client.cpp" line="717"/>
        <source>Restore Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.ui" line="150"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="302"/>
        <source>Device:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="302"/>
        <source> Online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="302"/>
        <source> Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="458"/>
        <source>User login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="497"/>
        <location filename="../client.cpp" line="637"/>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="498"/>
        <location filename="../client.cpp" line="638"/>
        <source>Connect all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="499"/>
        <location filename="../client.cpp" line="639"/>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="500"/>
        <location filename="../client.cpp" line="640"/>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="506"/>
        <location filename="../client.cpp" line="636"/>
        <source>Device List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="628"/>
        <source>Cameras: %1 online of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="629"/>
        <source>User: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="671"/>
        <source>Mute All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="718"/>
        <source>Maximize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="733"/>
        <location filename="../client.cpp" line="816"/>
        <location filename="../client.cpp" line="884"/>
        <source>PC Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="733"/>
        <source>Are you sure to close the client?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="738"/>
        <source>User exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="816"/>
        <source>Pls provide the camera password before visiting it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="885"/>
        <source>Preview (%1) failed !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="919"/>
        <source>Device Management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="920"/>
        <source>The current device is under previewing or recording playing back. Pls stop that before removing it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="948"/>
        <source>Setup Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../client.cpp" line="948"/>
        <source>Device is offline !</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QAboutDlg</name>
    <message>
        <location filename="../aboutdlg.ui" line="6"/>
        <location filename="../aboutdlg.ui" line="9"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="15"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="24"/>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="31"/>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="38"/>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QLogin</name>
    <message>
        <location filename="../login.ui" line="6"/>
        <source>VelkoPC Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="16"/>
        <location filename="../login.ui" line="19"/>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="23"/>
        <location filename="../login.ui" line="27"/>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="32"/>
        <source>Remember Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="37"/>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="43"/>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="56"/>
        <source>Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="66"/>
        <source>Local IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="80"/>
        <location filename="../login.cpp" line="181"/>
        <location filename="../login.cpp" line="277"/>
        <location filename="../tests/screenshots_test.cpp" line="85"/>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.ui" line="87"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="186"/>
        <source>User name can not be empty!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="191"/>
        <source>User name is too long!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="195"/>
        <source>Password can not be empty!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="220"/>
        <source>Can&apos;t get local ip, exit!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="226"/>
        <location filename="../tests/screenshots_test.cpp" line="86"/>
        <source>Username does not exist!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="230"/>
        <source>Password incorrect, please have a check and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="234"/>
        <source>Unknown error!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="270"/>
        <source>Login Password Instruction:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="271"/>
        <source>1. Initial login username: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="272"/>
        <source>2. Initial login password: see the installation notes
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="273"/>
        <source>3. Please change the login password later in the software:
   Config Management -&gt; Login Password
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../login.cpp" line="275"/>
        <source>4. In case you forget the login password, please uninstall
   and then install the VelkoPC</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QPasswd</name>
    <message>
        <location filename="../passwd.ui" line="6"/>
        <location filename="../passwd.ui" line="9"/>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="15"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="22"/>
        <source>ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="29"/>
        <source>Default device ID can be found on the back of the camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="33"/>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="40"/>
        <source>Name the camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="44"/>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="51"/>
        <source>Default device password can be found on the back of the camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="56"/>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="61"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.cpp" line="40"/>
        <source>Property</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../passwd.cpp" line="40"/>
        <source>Please input password.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QTipWidget</name>
    <message>
        <location filename="../tipwidget.ui" line="6"/>
        <source>Notice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../tipwidget.ui" line="14"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.cpp" line="45"/>
        <source>The settings file %1 cannot be read or written. The program runs with new settings that are not kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="48"/>
        <source>The settings file was damaged. It was kept as %1 and new settings were made; camera passwords must be entered again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="51"/>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>realvideo</name>
    <message>
        <location filename="../standin/realvideo/realvideo.cpp" line="12"/>
        <source>Live view</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>videosearch</name>
    <message>
        <location filename="../standin/videosearch/videosearch.cpp" line="9"/>
        <source>Recordings and Playback</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

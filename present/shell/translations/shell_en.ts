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
        <location filename="../tests/screenshots_test.cpp" line="81"/>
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
        <location filename="../tests/screenshots_test.cpp" line="82"/>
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
        <location filename="../../main.cpp" line="44"/>
        <source>The settings file %1 cannot be read or written. The program runs with new settings that are not kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="47"/>
        <source>The settings file was damaged. It was kept as %1 and new settings were made; camera passwords must be entered again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="50"/>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US">
<context>
    <name>QConfigMgr</name>
    <message>
        <location filename="../configmgr.ui" line="6" />
        <location filename="../configmgr.ui" line="9" />
        <source>Config Management</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../configmgr.ui" line="15" />
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../configmgr.ui" line="24" />
        <source>User Manager</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../configmgr.ui" line="31" />
        <source>Config Storage</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../configmgr.ui" line="38" />
        <source>Log Manager</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QLogMgr</name>
    <message>
        <location filename="../logmgr.ui" line="6" />
        <source>Frame</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>Time</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>User</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>Content</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QUserMgr</name>
    <message>
        <location filename="../usermgr.ui" line="6" />
        <source>Frame</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="7" />
        <source>The device name...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="10" />
        <source>User Name:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="20" />
        <source>Old Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="24" />
        <source>The original password...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="30" />
        <source>New Password:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="34" />
        <source>The new password consists of 1-31 characters (0-9,a-z,A-Z); 
Special characters are not allowed.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="41" />
        <source>Confirm:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.ui" line="45" />
        <source>The confirm password is not identical as the new password.</source>
        <translation>Type the new password once more.</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="51" />
        <source>Confirm</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="45" />
        <source>Change Password</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="48" />
        <source>User name cannot be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="57" />
        <source>The old password cannot be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="63" />
        <source>The new password cannot be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="68" />
        <source>The new password holds %1, which is not allowed: a password consists of 1-31 characters (0-9,a-z,A-Z); special characters and spaces are not allowed. The password was not changed.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="74" />
        <source>New password can not be same with old password!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="78" />
        <source>The confirm password cannot be empty!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="82" />
        <source>The confirm password is not identical as the new password. Please check.</source>
        <translation>The confirmation differs from the new password. Please check it.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="93" />
        <source>The password was changed.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="97" />
        <source>User name does not exist!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="102" />
        <source>The orignal password incorrect.Please provide correct password.</source>
        <translation>The old password is not correct. Please enter the correct one.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="107" />
        <source>The user store users.db cannot be written (it is read-only or damaged): the password was not changed.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../usermgr.cpp" line="112" />
        <source>Unknown error!</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QVideoMgr</name>
    <message>
        <location filename="../videomgr.ui" line="6" />
        <source>Frame</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.ui" line="10" />
        <source>Snapshot save to</source>
        <translation>Save snapshots to:</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="18" />
        <source>Browse</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.ui" line="24" />
        <source>Storage Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.ui" line="27" />
        <source>set save path name:</source>
        <translation>Record folder name:</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="36" />
        <source>over write the disk when it is full.</source>
        <translation>Overwrite the oldest recordings when the disk is full.</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="41" />
        <location filename="../videomgr.cpp" line="269" />
        <source>Save</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="118" />
        <source>Looking for disks...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="120" />
        <source>No disk was found that recordings can be saved on.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="128" />
        <source> Local disk)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="130" />
        <source> Removable disk)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="133" />
        <source> Unknown type)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="271" />
        <source>Failed to open the storage configuration file!</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="279" />
        <source>The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can be recorded until a disk is ticked.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../videomgr.cpp" line="285" />
        <source>Save storage set successfully. It will take effect from next recording starts.</source>
        <translation>The storage settings were saved. They apply from the next recording on.</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="300" />
        <source>Select the folder</source>
        <translation type="unfinished" />
    </message>
</context>
</TS>
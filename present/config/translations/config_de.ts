<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>QConfigMgr</name>
    <message>
        <location filename="../configmgr.ui" line="6" />
        <location filename="../configmgr.ui" line="9" />
        <source>Config Management</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../configmgr.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../configmgr.ui" line="24" />
        <source>User Manager</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <location filename="../configmgr.ui" line="31" />
        <source>Config Storage</source>
        <translation>Speicher</translation>
    </message>
    <message>
        <location filename="../configmgr.ui" line="38" />
        <source>Log Manager</source>
        <translation>Protokoll</translation>
    </message>
</context>
<context>
    <name>QLogMgr</name>
    <message>
        <location filename="../logmgr.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <location filename="../logmgr.cpp" line="62" />
        <source>Content</source>
        <translation>Inhalt</translation>
    </message>
</context>
<context>
    <name>QUserMgr</name>
    <message>
        <location filename="../usermgr.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="7" />
        <source>The device name...</source>
        <translation>Der Gerätename...</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="10" />
        <source>User Name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="20" />
        <source>Old Password:</source>
        <translation>Altes Passwort:</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="24" />
        <source>The original password...</source>
        <translation>Das bisherige Passwort...</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="30" />
        <source>New Password:</source>
        <translation>Neues Passwort:</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="34" />
        <source>The new password consists of 1-31 characters (0-9,a-z,A-Z); 
Special characters are not allowed.</source>
        <translation>Das neue Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z); 
Sonderzeichen sind nicht erlaubt.</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="41" />
        <source>Confirm:</source>
        <translation>Bestätigen:</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="45" />
        <source>The confirm password is not identical as the new password.</source>
        <translation>Die Bestätigung stimmt nicht mit dem neuen Passwort überein.</translation>
    </message>
    <message>
        <location filename="../usermgr.ui" line="51" />
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="45" />
        <source>Change Password</source>
        <translation>Passwort ändern</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="48" />
        <source>User name cannot be empty!</source>
        <translation>Der Benutzername darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="57" />
        <source>The old password cannot be empty!</source>
        <translation>Das alte Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="63" />
        <source>The new password cannot be empty!</source>
        <translation>Das neue Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="68" />
        <source>The new password holds %1, which is not allowed: a password consists of 1-31 characters (0-9,a-z,A-Z); special characters and spaces are not allowed. The password was not changed.</source>
        <translation>Das neue Passwort enthält %1, was nicht erlaubt ist: Ein Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z); Sonderzeichen und Leerzeichen sind nicht erlaubt. Das Passwort wurde nicht geändert.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="74" />
        <source>New password can not be same with old password!</source>
        <translation>Das neue Passwort darf nicht gleich dem alten Passwort sein!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="78" />
        <source>The confirm password cannot be empty!</source>
        <translation>Die Bestätigung darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="82" />
        <source>The confirm password is not identical as the new password. Please check.</source>
        <translation>Die Bestätigung stimmt nicht mit dem neuen Passwort überein. Bitte prüfen Sie sie.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="93" />
        <source>The password was changed.</source>
        <translation>Das Passwort wurde geändert.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="97" />
        <source>User name does not exist!</source>
        <translation>Diesen Benutzer gibt es nicht!</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="102" />
        <source>The orignal password incorrect.Please provide correct password.</source>
        <translation>Das alte Passwort ist falsch. Bitte geben Sie das richtige Passwort ein.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="107" />
        <source>The user store users.db cannot be written (it is read-only or damaged): the password was not changed.</source>
        <translation>Die Benutzerdatenbank users.db kann nicht geschrieben werden (sie ist schreibgeschützt oder beschädigt): Das Passwort wurde nicht geändert.</translation>
    </message>
    <message>
        <location filename="../usermgr.cpp" line="112" />
        <source>Unknown error!</source>
        <translation>Unbekannter Fehler!</translation>
    </message>
</context>
<context>
    <name>QVideoMgr</name>
    <message>
        <location filename="../videomgr.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="10" />
        <source>Snapshot save to</source>
        <translation>Schnappschüsse speichern in</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="18" />
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="24" />
        <source>Storage Settings</source>
        <translation>Speichereinstellungen</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="27" />
        <source>set save path name:</source>
        <translation>Name des Aufnahmeordners:</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="36" />
        <source>over write the disk when it is full.</source>
        <translation>Älteste Aufnahmen überschreiben, wenn der Speicher voll ist.</translation>
    </message>
    <message>
        <location filename="../videomgr.ui" line="41" />
        <location filename="../videomgr.cpp" line="269" />
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="118" />
        <source>Looking for disks...</source>
        <translation>Die Datenträger werden gesucht...</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="120" />
        <source>No disk was found that recordings can be saved on.</source>
        <translation>Kein Datenträger gefunden, auf dem Aufnahmen gespeichert werden können.</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="128" />
        <source> Local disk)</source>
        <translation> Lokal)</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="130" />
        <source> Removable disk)</source>
        <translation> Wechseldatenträger)</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="133" />
        <source> Unknown type)</source>
        <translation> Unbekannt)</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="271" />
        <source>Failed to open the storage configuration file!</source>
        <translation>Die Speichereinstellungen konnten nicht gespeichert werden!</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="279" />
        <source>The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can be recorded until a disk is ticked.</source>
        <translation>Die Speichereinstellungen wurden gespeichert, aber kein Laufwerk ist mit einem Anteil über 0 % angehakt: Es kann nichts aufgenommen werden, bis ein Laufwerk angehakt ist.</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="285" />
        <source>Save storage set successfully. It will take effect from next recording starts.</source>
        <translation>Die Speichereinstellungen wurden gespeichert. Sie gelten ab der nächsten Aufnahme.</translation>
    </message>
    <message>
        <location filename="../videomgr.cpp" line="300" />
        <source>Select the folder</source>
        <translation>Ordner wählen</translation>
    </message>
</context>
</TS>
<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>CMessageBox</name>
    <message>
        <location filename="../messagebox.cpp" line="137" />
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <location filename="../messagebox.cpp" line="138" />
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <location filename="../messagebox.cpp" line="143" />
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Client</name>
    <message>
        <location filename="../client.ui" line="7" />
        <source>VelkoPC</source>
        <translation>VelkoPC</translation>
    </message>
    <message>
        <location filename="../client.ui" line="25" />
        <source>IP camera client</source>
        <translation>IP-Kamera-Client</translation>
    </message>
    <message>
        <location filename="../client.ui" line="31" />
        <location filename="../client.ui" line="32" />
        <location filename="../client.ui" line="65" />
        <location filename="../client.cpp" line="1318" />
        <location filename="../client.cpp" line="1334" />
        <location filename="../tests/screenshots_test.cpp" line="522" />
        <source>Preview</source>
        <translation>Live</translation>
    </message>
    <message>
        <location filename="../client.ui" line="38" />
        <source>Recordings and Playback</source>
        <translation>Aufnahmen und Wiedergabe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="39" />
        <source>Playback</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="44" />
        <location filename="../client.ui" line="45" />
        <source>Alarm Log</source>
        <translation>Alarmprotokoll</translation>
    </message>
    <message>
        <location filename="../client.ui" line="50" />
        <location filename="../client.ui" line="51" />
        <source>Config</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../client.ui" line="56" />
        <source>Add device</source>
        <translation>Gerät hinzufügen</translation>
    </message>
    <message>
        <location filename="../client.ui" line="74" />
        <location filename="../client.cpp" line="1095" />
        <source>Unmute All</source>
        <translation>Ton wieder einschalten</translation>
    </message>
    <message>
        <location filename="../client.ui" line="86" />
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <location filename="../client.ui" line="87" />
        <source>4 Video Windows</source>
        <translation>4 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="93" />
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <location filename="../client.ui" line="94" />
        <source>8 Video Windows</source>
        <translation>8 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="100" />
        <source>16</source>
        <translation>16</translation>
    </message>
    <message>
        <location filename="../client.ui" line="101" />
        <source>16 Video Windows</source>
        <translation>16 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="107" />
        <source>25</source>
        <translation>25</translation>
    </message>
    <message>
        <location filename="../client.ui" line="108" />
        <source>25 Video Windows</source>
        <translation>25 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="114" />
        <source>Fullscreen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <location filename="../client.ui" line="124" />
        <source>&lt;&lt;</source>
        <translation>&lt;&lt;</translation>
    </message>
    <message>
        <location filename="../client.ui" line="125" />
        <source>Previous Group</source>
        <translation>Vorherige Gruppe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="130" />
        <source>&gt;&gt;</source>
        <translation>&gt;&gt;</translation>
    </message>
    <message>
        <location filename="../client.ui" line="131" />
        <source>Next Group</source>
        <translation>Nächste Gruppe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="140" />
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <location filename="../client.ui" line="145" />
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <location filename="../client.ui" line="150" />
        <location filename="../client.cpp" line="1149" />
        <source>Restore Down</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <location filename="../client.ui" line="155" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="547" />
        <source>The camera did not answer the search on the local network.</source>
        <translation>Die Kamera hat auf die Suche im lokalen Netz nicht geantwortet.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="549" />
        <source>The P2P connection could not be started on this computer (Velko.log in the log folder says why).</source>
        <translation>Die P2P-Verbindung konnte auf diesem Computer nicht gestartet werden (Velko.log im Protokollordner nennt den Grund).</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="551" />
        <source>The camera could not be checked (error %1).</source>
        <translation>Die Kamera konnte nicht geprüft werden (Fehler %1).</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="746" />
        <source>The device list could not be stored. The change holds until the program ends and is stored with the next change.</source>
        <translation>Die Geräteliste konnte nicht gespeichert werden. Die Änderung gilt bis zum Programmende und wird mit der nächsten Änderung gespeichert.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="766" />
        <source>The camera list kept when VelkoPC last ended, %1, was not taken now: %2. It was left as it is and is taken at a start that can read the stored camera list.</source>
        <translation>Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 wurde jetzt nicht übernommen: %2. Sie blieb, wie sie ist, und wird bei einem Start übernommen, der die gespeicherte Kameraliste lesen kann.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="774" />
        <source>The camera list kept when VelkoPC last ended, %1, was not taken: %2. The camera list shown is the one stored.</source>
        <translation>Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 wurde nicht übernommen: %2. Angezeigt wird die gespeicherte Kameraliste.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="777" />
        <source>The camera list kept when VelkoPC last ended was not taken: %1. The camera list shown is the one stored; the kept list was put aside as %2.</source>
        <translation>Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste wurde nicht übernommen: %1. Angezeigt wird die gespeicherte Kameraliste; die aufbewahrte wurde als %2 beiseitegelegt.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="799" />
        <location filename="../client.cpp" line="812" />
        <source>the store norvik.db could not be written</source>
        <translation>der Speicher norvik.db konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="800" />
        <location filename="../tests/screenshots_test.cpp" line="196" />
        <source>The camera list could not be stored when VelkoPC last ended; it was kept as %1. It cannot be stored now either (%2): the kept list (%3 cameras) is shown, and it stays kept until a change of the camera list can be stored.</source>
        <translation>Die Kameraliste konnte beim letzten Beenden von VelkoPC nicht gespeichert werden; sie wurde als %1 aufbewahrt. Sie lässt sich auch jetzt nicht speichern (%2): Angezeigt wird die aufbewahrte Liste (%3 Kameras), und sie bleibt aufbewahrt, bis sich eine Änderung der Kameraliste speichern lässt.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="819" />
        <source>The camera list could not be stored as VelkoPC ends: %1. It was kept as %2 and is stored at the next start.</source>
        <translation>Die Kameraliste konnte beim Beenden von VelkoPC nicht gespeichert werden: %1. Sie wurde als %2 aufbewahrt und wird beim nächsten Start gespeichert.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="824" />
        <source>The camera list could not be stored as VelkoPC ends: %1. It could not be kept aside either (%2): the next start shows the camera list stored before, and cameras added or changed since must be added again.</source>
        <translation>Die Kameraliste konnte beim Beenden von VelkoPC nicht gespeichert werden: %1. Sie ließ sich auch nicht beiseitelegen (%2): Der nächste Start zeigt die zuvor gespeicherte Kameraliste, seither hinzugefügte oder geänderte Kameras müssen erneut hinzugefügt werden.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="859" />
        <location filename="../tests/screenshots_test.cpp" line="239" />
        <source>P2P platform</source>
        <translation>P2P-Plattform</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="891" />
        <location filename="../client.cpp" line="1047" />
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="892" />
        <location filename="../client.cpp" line="1048" />
        <source>Connect all</source>
        <translation>Alle verbinden</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="893" />
        <location filename="../client.cpp" line="1049" />
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="894" />
        <location filename="../client.cpp" line="1050" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="900" />
        <location filename="../client.cpp" line="1046" />
        <source>Device List</source>
        <translation>Geräteliste</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1036" />
        <source>Cameras: %1 online of %2</source>
        <translation>Kameras: %1 von %2 online</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1037" />
        <source>User: %1</source>
        <translation>Benutzer: %1</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1038" />
        <source>P2P: no platform account set (velko.ini)</source>
        <translation>P2P: kein Plattformkonto eingestellt (velko.ini)</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1039" />
        <source>Sound: off, no sound device could be opened</source>
        <translation>Ton: aus, kein Tonausgabegerät ließ sich öffnen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1095" />
        <source>Mute All</source>
        <translation>Alle stummschalten</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1150" />
        <source>Maximize</source>
        <translation>Maximieren</translation>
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
        <translation>Möchten Sie das Programm wirklich beenden?</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1250" />
        <source>Pls provide the camera password before visiting it</source>
        <translation>Bitte geben Sie zuerst das Kamerapasswort ein</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1332" />
        <source>Camera %1 is offline. It can be watched once it is online again.</source>
        <translation>Kamera %1 ist offline. Sie kann angesehen werden, sobald sie wieder online ist.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1349" />
        <source>Preview (%1) failed !</source>
        <translation>Livebild von %1 fehlgeschlagen!</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="745" />
        <location filename="../client.cpp" line="828" />
        <location filename="../client.cpp" line="1382" />
        <source>Device Management</source>
        <translation>Geräteverwaltung</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="759" />
        <source>A file at %1 claims to be a camera list kept when VelkoPC last ended, but it was not taken: %2. It was left as it is; the camera list shown is the one stored before.</source>
        <translation>Eine Datei unter %1 gibt sich als Kameraliste aus, die beim letzten Beenden von VelkoPC aufbewahrt wurde, wurde aber nicht übernommen: %2. Sie blieb, wie sie ist; angezeigt wird die zuvor gespeicherte Kameraliste.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="785" />
        <source>The camera list kept when VelkoPC last ended, %1, is damaged (%2) and cannot be taken; the camera list shown is the one stored before.</source>
        <translation>Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 ist beschädigt (%2) und kann nicht übernommen werden; angezeigt wird die zuvor gespeicherte Kameraliste.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="788" />
        <source>The camera list kept when VelkoPC last ended is damaged (%1) and cannot be taken. It was put aside as %2; the camera list shown is the one stored before.</source>
        <translation>Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste ist beschädigt (%1) und kann nicht übernommen werden. Sie wurde als %2 beiseitegelegt; angezeigt wird die zuvor gespeicherte Kameraliste.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="795" />
        <source>The camera list could not be stored when VelkoPC last ended; it was kept aside, and its cameras (%1) are stored now.</source>
        <translation>Die Kameraliste konnte beim letzten Beenden von VelkoPC nicht gespeichert werden; sie wurde beiseitegelegt, und ihre Kameras (%1) sind jetzt gespeichert.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1319" />
        <location filename="../tests/screenshots_test.cpp" line="523" />
        <source>Camera %1 is coming up: its connection is still being checked. Its live view starts as soon as it is online.</source>
        <translation>Die Kamera %1 wird gerade verbunden: ihre Verbindung wird noch geprüft. Ihr Livebild startet, sobald sie online ist.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1383" />
        <source>The current device is under previewing or recording playing back. Pls stop that before removing it.</source>
        <translation>Das Gerät wird gerade live angezeigt oder wiedergegeben. Bitte beenden Sie das, bevor Sie es entfernen.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1413" />
        <source>Setup Device</source>
        <translation>Gerät einrichten</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1413" />
        <source>Device is offline !</source>
        <translation>Das Gerät ist offline!</translation>
    </message>
</context>
<context>
    <name>DataOwner</name>
    <message>
        <location filename="../dataowner.cpp" line="62" />
        <source>VelkoPC runs as root here, but its data folder %1 belongs to the user %2. What it would write there (settings, users, camera list, logs, recordings) would belong to root, and %2 could no longer use it. VelkoPC does not start as root on another user's data folder: please start it as %2.</source>
        <translation>VelkoPC läuft hier als root, sein Datenordner %1 gehört aber dem Benutzer %2. Was es dort schreiben würde (Einstellungen, Benutzer, Kameraliste, Protokolle, Aufnahmen), gehörte root, und %2 könnte es nicht mehr verwenden. VelkoPC startet nicht als root im Datenordner eines anderen Benutzers: Bitte starten Sie es als %2.</translation>
    </message>
    <message>
        <location filename="../dataowner.cpp" line="92" />
        <source>These files in the data folder %1 belong to %2, not to you (%3), most likely left by a run of VelkoPC as %2 (for example with sudo): %4. VelkoPC reads what it may but cannot change them, so what they hold (settings, logins, record settings, recordings) is not kept. To give them back to you, run: sudo chown -R %3 "%1"</source>
        <translation>Diese Dateien im Datenordner %1 gehören %2, nicht Ihnen (%3), vermutlich von einem Lauf von VelkoPC als %2 hinterlassen (etwa mit sudo): %4. VelkoPC liest, was es darf, kann sie aber nicht ändern, daher wird nicht behalten, was sie enthalten (Einstellungen, Anmeldungen, Aufnahmeeinstellungen, Aufnahmen). Um sie Ihnen zurückzugeben, führen Sie aus: sudo chown -R %3 "%1"</translation>
    </message>
</context>
<context>
    <name>OperationLog</name>
    <message>
        <location filename="../oplogentry.cpp" line="30" />
        <source>User login</source>
        <translation>Benutzer angemeldet</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="31" />
        <source>User exit</source>
        <translation>Benutzer abgemeldet</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="32" />
        <location filename="../oplogentry.cpp" line="33" />
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="32" />
        <source> Online</source>
        <translation> online</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="33" />
        <source> Offline</source>
        <translation> offline</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="34" />
        <source>Add device:</source>
        <translation>Gerät hinzugefügt:</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="35" />
        <source>Remove device:</source>
        <translation>Gerät entfernt:</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="36" />
        <source>Rename:</source>
        <translation>Umbenannt:</translation>
    </message>
    <message>
        <location filename="../oplogentry.cpp" line="37" />
        <source>Change Password:</source>
        <translation>Passwort geändert:</translation>
    </message>
</context>
<context>
    <name>PasswordRule</name>
    <message>
        <location filename="../passwordrule.cpp" line="22" />
        <source>a space</source>
        <translation>ein Leerzeichen</translation>
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="23" />
        <source>a blank or control character</source>
        <translation>ein Leer- oder Steuerzeichen</translation>
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="26" />
        <source>the character "%1"</source>
        <translation>das Zeichen „%1“</translation>
    </message>
    <message>
        <location filename="../passwordrule.cpp" line="28" />
        <source>more than 31 characters</source>
        <translation>mehr als 31 Zeichen</translation>
    </message>
</context>
<context>
    <name>QAboutDlg</name>
    <message>
        <location filename="../aboutdlg.ui" line="6" />
        <location filename="../aboutdlg.ui" line="9" />
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="24" />
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="31" />
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <location filename="../aboutdlg.ui" line="38" />
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QAddDevice</name>
    <message>
        <location filename="../adddevice.ui" line="6" />
        <location filename="../adddevice.ui" line="9" />
        <source>Add Camera</source>
        <translation>Kamera hinzufügen</translation>
    </message>
    <message>
        <location filename="../adddevice.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../adddevice.ui" line="30" />
        <source>Check all</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <location filename="../adddevice.ui" line="34" />
        <source>Add Device Manually</source>
        <translation>Gerät manuell hinzufügen</translation>
    </message>
    <message>
        <location filename="../adddevice.ui" line="45" />
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../adddevice.ui" line="50" />
        <source>Exit</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="33" />
        <source>The camera did not answer in time.</source>
        <translation>Die Kamera hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="35" />
        <location filename="../tests/screenshots_test.cpp" line="324" />
        <source>The camera demands a login: allow ONVIF access without a login on the camera.</source>
        <translation>Die Kamera verlangt eine Anmeldung: Erlauben Sie an der Kamera den ONVIF-Zugriff ohne Anmeldung.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="36" />
        <source>The camera refused the request.</source>
        <translation>Die Kamera hat die Anfrage abgelehnt.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="37" />
        <source>The camera's answer could not be used.</source>
        <translation>Die Antwort der Kamera ist nicht verwendbar.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="38" />
        <source>The camera's address cannot be used.</source>
        <translation>Die Adresse der Kamera ist nicht verwendbar.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>Camera ID</source>
        <translation>Kamera-ID</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="142" />
        <source>ONVIF URL</source>
        <translation>ONVIF-Adresse</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="205" />
        <source>No new camera was found on the network.</source>
        <translation>Im Netzwerk wurde keine neue Kamera gefunden.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="261" />
        <location filename="../adddevice.cpp" line="379" />
        <location filename="../adddevice.cpp" line="412" />
        <location filename="../tests/screenshots_test.cpp" line="135" />
        <source>Add Device</source>
        <translation>Gerät hinzufügen</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="261" />
        <source>Please select one or more devices to add!</source>
        <translation>Bitte wählen Sie mindestens ein Gerät aus!</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="264" />
        <source>Adding the checked cameras ...</source>
        <translation>Die ausgewählten Kameras werden hinzugefügt ...</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="302" />
        <location filename="../tests/screenshots_test.cpp" line="127" />
        <source>Failed to add device,id:[%1]</source>
        <translation>Das Gerät [%1] konnte nicht hinzugefügt werden.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="307" />
        <source>Device [%1] has been added, the name is [%2].</source>
        <translation>Das Gerät [%1] ist bereits vorhanden, sein Name ist [%2].</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="366" />
        <source>Device %1 was added.</source>
        <translation>Das Gerät %1 wurde hinzugefügt.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="412" />
        <source>Failed to add device (%1)</source>
        <translation>Das Gerät (%1) konnte nicht hinzugefügt werden.</translation>
    </message>
</context>
<context>
    <name>QAlarmSearch</name>
    <message>
        <location filename="../alarmsearch.ui" line="6" />
        <location filename="../alarmsearch.ui" line="9" />
        <location filename="../alarmsearch.cpp" line="97" />
        <source>Alarm Log</source>
        <translation>Alarmprotokoll</translation>
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="19" />
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="27" />
        <source>Time Range:</source>
        <translation>Zeitraum:</translation>
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="48" />
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <location filename="../alarmsearch.ui" line="49" />
        <source>Searched</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Device ID</source>
        <translation>Geräte-ID</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="94" />
        <source>Alarm Type</source>
        <translation>Alarmart</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="103" />
        <source>External sensor alarm</source>
        <translation>Alarm des externen Sensors</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="104" />
        <source>Motion detect alarm</source>
        <translation>Bewegungsalarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="105" />
        <source>IO Alarm</source>
        <translation>E/A-Alarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="106" />
        <source>Video block alarm</source>
        <translation>Sabotagealarm (Bild verdeckt)</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="107" />
        <source>Human detect alarm</source>
        <translation>Personenerkennung</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="111" />
        <source>Other alarm</source>
        <translation>Sonstiger Alarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="241" />
        <source>Start time can not later than the end of time!</source>
        <translation>Der Beginn darf nicht nach dem Ende liegen!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="247" />
        <source>Search time can not longer than 7 days!</source>
        <translation>Der Zeitraum darf höchstens 7 Tage zurückreichen!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="261" />
        <source>Please select a device!</source>
        <translation>Bitte wählen Sie ein Gerät aus!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="263" />
        <source>Only P2P cameras keep an alarm log that can be read here. ONVIF cameras show their alarms in the alarm table of the Preview page.</source>
        <translation>Nur P2P-Kameras führen ein Alarmprotokoll, das sich hier lesen lässt. ONVIF-Kameras zeigen ihre Alarme in der Alarmtabelle der Seite "Live".</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="348" />
        <location filename="../alarmsearch.cpp" line="353" />
        <source>Failed to query the alarm log on the device video.</source>
        <translation>Das Alarmprotokoll des Geräts konnte nicht abgefragt werden.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="278" />
        <source>Camera password not provided,please input.</source>
        <translation>Das Kamerapasswort fehlt, bitte geben Sie es ein.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="108" />
        <source>Motion detect alarm (backup detector)</source>
        <translation>Bewegungsalarm (Ersatzdetektor)</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="292" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="319" />
        <source>Asking camera %1 for its alarm log ...</source>
        <translation>Das Alarmprotokoll von Kamera %1 wird abgefragt ...</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="363" />
        <source>Waiting for the alarm log of camera %1 ...</source>
        <translation>Warten auf das Alarmprotokoll von Kamera %1 ...</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="421" />
        <source>ONVIF cameras are not listed: they keep no alarm log here.</source>
        <translation>ONVIF-Kameras stehen nicht in der Liste: Sie führen hier kein Alarmprotokoll.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="437" />
        <source>Camera password is incorrect, please input the correct password</source>
        <translation>Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="450" />
        <source>Camera %1 did not answer the alarm log query in time.</source>
        <translation>Kamera %1 hat auf die Abfrage des Alarmprotokolls nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="454" />
        <source>The alarm log of camera %1 may be incomplete: the camera stopped answering.</source>
        <translation>Das Alarmprotokoll von Kamera %1 ist womöglich unvollständig: Die Kamera antwortet nicht mehr.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="460" />
        <source>Device has no alarm log !</source>
        <translation>Das Gerät hat keine Alarme in diesem Zeitraum.</translation>
    </message>
</context>
<context>
    <name>QLogin</name>
    <message>
        <location filename="../login.ui" line="6" />
        <source>VelkoPC Login</source>
        <translation>VelkoPC Anmeldung</translation>
    </message>
    <message>
        <location filename="../login.ui" line="13" />
        <source>IP camera client</source>
        <translation>IP-Kamera-Client</translation>
    </message>
    <message>
        <location filename="../login.ui" line="21" />
        <location filename="../login.ui" line="24" />
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <location filename="../login.ui" line="28" />
        <location filename="../login.ui" line="32" />
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../login.ui" line="37" />
        <source>Remember Password</source>
        <translation>Passwort merken</translation>
    </message>
    <message>
        <location filename="../login.ui" line="42" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../login.ui" line="48" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../login.ui" line="61" />
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <location filename="../login.ui" line="71" />
        <source>Local IP:</source>
        <translation>Lokale IP:</translation>
    </message>
    <message>
        <location filename="../login.ui" line="85" />
        <location filename="../login.cpp" line="243" />
        <location filename="../login.cpp" line="394" />
        <location filename="../tests/screenshots_test.cpp" line="122" />
        <location filename="../tests/screenshots_test.cpp" line="233" />
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <location filename="../login.ui" line="92" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="248" />
        <source>User name can not be empty!</source>
        <translation>Der Benutzername darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="253" />
        <source>User name is too long!</source>
        <translation>Der Benutzername ist zu lang!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="257" />
        <source>Password can not be empty!</source>
        <translation>Das Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="276" />
        <location filename="../tests/screenshots_test.cpp" line="234" />
        <source>The remembered login has ended: the password was changed or the user store was made anew. Please enter the password.</source>
        <translation>Die gemerkte Anmeldung ist abgelaufen: Das Passwort wurde geändert oder die Benutzerdatenbank wurde neu angelegt. Bitte geben Sie das Passwort ein.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="293" />
        <source>The password holds a character that no password can hold. Please check the password.</source>
        <translation>Das Passwort enthält ein Zeichen, das kein Passwort enthalten kann. Bitte prüfen Sie das Passwort.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="295" />
        <source>The password is longer than a password can be (31 characters). Please check the password.</source>
        <translation>Das Passwort ist länger, als ein Passwort sein kann (31 Zeichen). Bitte prüfen Sie das Passwort.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="316" />
        <source>Can't get local ip, exit!</source>
        <translation>Keine lokale IP-Adresse gefunden, das Programm wird beendet!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="322" />
        <location filename="../tests/screenshots_test.cpp" line="123" />
        <source>Username does not exist!</source>
        <translation>Diesen Benutzer gibt es nicht!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="326" />
        <source>Password incorrect, please have a check and try again.</source>
        <translation>Das Passwort ist falsch. Bitte prüfen Sie es und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="332" />
        <source>The user store users.db cannot be used, so nobody can log in. The log (log/Velko.log) says why.</source>
        <translation>Die Benutzerdatenbank users.db kann nicht verwendet werden, daher kann sich niemand anmelden. Das Protokoll (log/Velko.log) nennt den Grund.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="334" />
        <source>The user store users.db cannot be used (%1), so nobody can log in.</source>
        <translation>Die Benutzerdatenbank users.db kann nicht verwendet werden (%1), daher kann sich niemand anmelden.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="339" />
        <source>Unknown error!</source>
        <translation>Unbekannter Fehler!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="385" />
        <source>Login Password Instruction:
</source>
        <translation>Hinweise zum Anmeldepasswort:
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="386" />
        <source>1. Initial login username: </source>
        <translation>1. Anfänglicher Benutzername: </translation>
    </message>
    <message>
        <location filename="../login.cpp" line="387" />
        <source>2. Initial login password: the start command scripts/run.sh prints it at the first start (see README.md)
</source>
        <translation>2. Anfängliches Passwort: Der Startbefehl scripts/run.sh gibt es beim ersten Start aus (siehe README.md)
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="389" />
        <source>3. Change the login password later in the program: Config -&gt; User Manager
</source>
        <translation>3. Ändern Sie das Anmeldepasswort später im Programm: Einstellungen -&gt; Benutzer
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="390" />
        <source>4. If you forget the login password, end VelkoPC, move the file users.db out of the data folder %1 and start VelkoPC again: it makes the initial account again (the other accounts are then gone)</source>
        <translation>4. Falls Sie das Anmeldepasswort vergessen: Beenden Sie VelkoPC, verschieben Sie die Datei users.db aus dem Datenordner %1 und starten Sie VelkoPC neu. Es legt das anfängliche Konto wieder an (die anderen Konten sind dann fort).</translation>
    </message>
</context>
<context>
    <name>QManualDial</name>
    <message>
        <location filename="../manualdial.ui" line="6" />
        <location filename="../manualdial.ui" line="9" />
        <location filename="../manualdial.cpp" line="45" />
        <source>Manual</source>
        <translation>Manuell hinzufügen</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="19" />
        <source>Camera ID:</source>
        <translation>Kamera-ID:</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="25" />
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="31" />
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="40" />
        <source>Camera ID</source>
        <translation>Kamera-ID</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="41" />
        <source>You can find Camera ID on the back of the camera.It is like A0000188.</source>
        <translation>Die Kamera-ID steht auf der Rückseite der Kamera, zum Beispiel A000188.</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="48" />
        <source>Camera Name</source>
        <translation>Kameraname</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="49" />
        <source>Name the Camera...</source>
        <translation>Name der Kamera ...</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="57" />
        <source>Camera Password</source>
        <translation>Kamerapasswort</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="58" />
        <source>You can find the default password on the back of the camera.</source>
        <translation>Das voreingestellte Passwort steht auf der Rückseite der Kamera.</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="68" />
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../manualdial.ui" line="74" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="67" />
        <source>ID can not be empty!</source>
        <translation>Die ID darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="75" />
        <location filename="../manualdial.cpp" line="161" />
        <source>ID is not correct !</source>
        <translation>Die ID ist nicht korrekt!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="83" />
        <location filename="../manualdial.cpp" line="341" />
        <source>Device[%1] has been added, check [%2].</source>
        <translation>Das Gerät [%1] ist bereits vorhanden, siehe [%2].</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="89" />
        <source>Please inupt Name.</source>
        <translation>Bitte geben Sie einen Namen ein.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="96" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation>Der Name ist zu lang: Er belegt %1 Bytes, ein Kameraname fasst %2 (ein Buchstabe außerhalb des Englischen belegt 2 bis 4). Bitte kürzen Sie ihn.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="102" />
        <source>Please input password.</source>
        <translation>Bitte geben Sie das Passwort ein.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="107" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="120" />
        <source>Looking for camera %1 ...</source>
        <translation>Kamera %1 wird gesucht ...</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="157" />
        <source>Unable to connect server (ID:%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Server (ID: %1) (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="165" />
        <location filename="../manualdial.cpp" line="243" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Gerät %1 (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="191" />
        <source>Camera %1 is checking the password ...</source>
        <translation>Kamera %1 prüft das Passwort ...</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="311" />
        <source>Password incorrect!</source>
        <translation>Das Passwort ist falsch!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="330" />
        <source>Manually add device(%1) successfully!</source>
        <translation>Das Gerät %1 wurde hinzugefügt.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="360" />
        <source>Camera %1 did not answer the password check. Please make sure it is online and try again.</source>
        <translation>Kamera %1 hat auf die Passwortprüfung nicht geantwortet. Bitte prüfen Sie, ob sie online ist, und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>QPasswd</name>
    <message>
        <location filename="../passwd.ui" line="6" />
        <location filename="../passwd.ui" line="9" />
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="22" />
        <source>ID:</source>
        <translation>ID:</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="29" />
        <source>Default device ID can be found on the back of the camera</source>
        <translation>Die Geräte-ID steht auf der Rückseite der Kamera</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="33" />
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="40" />
        <source>Name the camera</source>
        <translation>Name der Kamera</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="44" />
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="51" />
        <source>Default device password can be found on the back of the camera</source>
        <translation>Das voreingestellte Passwort steht auf der Rückseite der Kamera</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="56" />
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <location filename="../passwd.ui" line="61" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../passwd.cpp" line="40" />
        <source>Property</source>
        <translation>Eigenschaften</translation>
    </message>
    <message>
        <location filename="../passwd.cpp" line="40" />
        <source>Please input password.</source>
        <translation>Bitte geben Sie das Passwort ein.</translation>
    </message>
</context>
<context>
    <name>QPasswdFrm</name>
    <message>
        <location filename="../passwdfrm.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="12" />
        <source>Device ID:</source>
        <translation>Geräte-ID:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="19" />
        <location filename="../passwdfrm.ui" line="29" />
        <source>The device name...</source>
        <translation>Der Name des Geräts ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="23" />
        <source>Device Name:</source>
        <translation>Gerätename:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="33" />
        <source>Old Password:</source>
        <translation>Altes Passwort:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="40" />
        <source>The original password...</source>
        <translation>Das bisherige Passwort ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="44" />
        <source>New Password:</source>
        <translation>Neues Passwort:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="51" />
        <source>The new password consists of 6-30 characters (0-9,a-z,A-Z);
Special characters are not allowed.
The password must not begin with "0".</source>
        <translation>Das neue Passwort hat 6 bis 30 Zeichen (0-9, a-z, A-Z);
Sonderzeichen sind nicht erlaubt.
Es darf nicht mit "0" beginnen.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="57" />
        <source>Confirm:</source>
        <translation>Bestätigung:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="64" />
        <source>The confirm password must be the same with the new password. </source>
        <translation>Die Bestätigung muss dem neuen Passwort gleichen.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.ui" line="69" />
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="53" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="94" />
        <source>Name can not be empty!</source>
        <translation>Der Name darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="96" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation>Der Name ist zu lang: Er belegt %1 Bytes, ein Kameraname fasst %2 (ein Buchstabe außerhalb des Englischen belegt 2 bis 4). Bitte kürzen Sie ihn.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="99" />
        <source>Old password can not be empty!</source>
        <translation>Das alte Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="101" />
        <source>New password can not be empty!</source>
        <translation>Das neue Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="103" />
        <source>New password can not be same with old password!</source>
        <translation>Das neue Passwort muss sich vom alten unterscheiden!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="105" />
        <source>New password must consists of 6-30 characters!</source>
        <translation>Das neue Passwort muss 6 bis 30 Zeichen haben!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="107" />
        <source>New password must not begin with '0' !</source>
        <translation>Das neue Passwort darf nicht mit "0" beginnen!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="109" />
        <source>Confirm password can not be empty!</source>
        <translation>Die Bestätigung darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="111" />
        <source>New password can be same with confirm password!</source>
        <translation>Das neue Passwort und die Bestätigung stimmen nicht überein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="133" />
        <source>Sending the new password to camera %1 ...</source>
        <translation>Das neue Passwort wird an Kamera %1 gesendet ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="169" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Gerät %1 (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="175" />
        <source>The new password could not be sent to the camera (error %1).</source>
        <translation>Das neue Passwort konnte nicht an die Kamera gesendet werden (Fehler %1).</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="185" />
        <source>Waiting for camera %1 to take the new password ...</source>
        <translation>Kamera %1 übernimmt das neue Passwort ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="214" />
        <source>Change device [%1] Password failed, Please enter the correct old password !</source>
        <translation>Das Passwort von Gerät [%1] wurde nicht geändert. Bitte geben Sie das richtige alte Passwort ein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="222" />
        <source>Modify successful !</source>
        <translation>Die Änderung wurde gespeichert.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="235" />
        <source>Camera %1 did not answer the password change in time. The stored password was not changed.</source>
        <translation>Kamera %1 hat auf die Passwortänderung nicht rechtzeitig geantwortet. Das gespeicherte Passwort bleibt unverändert.</translation>
    </message>
</context>
<context>
    <name>QPropertyDial</name>
    <message>
        <location filename="../propertydial.ui" line="6" />
        <location filename="../propertydial.ui" line="9" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../propertydial.ui" line="15" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../propertydial.ui" line="26" />
        <source>Camera Editor</source>
        <translation>Kamera bearbeiten</translation>
    </message>
    <message>
        <location filename="../propertydial.ui" line="33" />
        <source>Change password</source>
        <translation>Passwort ändern</translation>
    </message>
</context>
<context>
    <name>QRenameFrm</name>
    <message>
        <location filename="../renamefrm.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="12" />
        <source>Device ID:</source>
        <translation>Geräte-ID:</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="22" />
        <source>Device Name:</source>
        <translation>Gerätename:</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="28" />
        <source>Name must be less than 32</source>
        <translation>Der Name hat höchstens 31 Zeichen</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="32" />
        <source>Device Password:</source>
        <translation>Gerätepasswort:</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="39" />
        <source>The new password consists of 6-30 characters (0-9,a-z,A-Z); 
Special characters are not allowed.
The password must not begin with "0".</source>
        <translation>Das neue Passwort hat 6 bis 30 Zeichen (0-9, a-z, A-Z);
Sonderzeichen sind nicht erlaubt.
Es darf nicht mit "0" beginnen.</translation>
    </message>
    <message>
        <location filename="../renamefrm.ui" line="46" />
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="28" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="35" />
        <source>Name can not be empty!</source>
        <translation>Der Name darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="42" />
        <source>The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.</source>
        <translation>Der Name ist zu lang: Er belegt %1 Bytes, ein Kameraname fasst %2 (ein Buchstabe außerhalb des Englischen belegt 2 bis 4). Bitte kürzen Sie ihn.</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="51" />
        <source>Password can not be empty!</source>
        <translation>Das Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="58" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="70" />
        <source>Modify successful !</source>
        <translation>Die Änderung wurde gespeichert.</translation>
    </message>
</context>
<context>
    <name>QTipWidget</name>
    <message>
        <location filename="../tipwidget.ui" line="6" />
        <source>Notice</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <location filename="../tipwidget.ui" line="14" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>StoreNotice</name>
    <message>
        <location filename="../storenotices.cpp" line="88" />
        <source>The disk of the data folder %1 is full (%2 KB free). The stored data was opened and nothing of it is lost, but changes (the camera list, passwords, remembered logins, settings, the operation log) may not be kept until there is room again. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation>Der Datenträger des Datenordners %1 ist voll (%2 KB frei). Die gespeicherten Daten wurden geöffnet und nichts davon ging verloren, aber Änderungen (Kameraliste, Passwörter, gemerkte Anmeldungen, Einstellungen, Betriebsprotokoll) werden womöglich erst behalten, wenn wieder Platz ist. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="107" />
        <source>The settings file velko.ini was missing, so new settings were made. The platform account and the other settings must be set again, and stored camera passwords must be entered again (putting the old velko.ini back opens them again).</source>
        <translation>Die Einstellungsdatei velko.ini fehlte, daher wurden neue Einstellungen angelegt. Das Plattformkonto und die übrigen Einstellungen müssen neu gesetzt und gespeicherte Kamerapasswörter neu eingegeben werden (wird die alte velko.ini zurückgelegt, lassen sie sich wieder öffnen).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="112" />
        <source>The settings file velko.ini was damaged. It was kept as %1 and new settings were made. The platform account and the other settings must be set again, and camera passwords stored under the old settings must be entered again (putting the old file back as velko.ini opens them again).</source>
        <translation>Die Einstellungsdatei velko.ini war beschädigt. Sie wurde als %1 aufbewahrt und neue Einstellungen wurden angelegt. Das Plattformkonto und die übrigen Einstellungen müssen neu gesetzt und die unter den alten Einstellungen gespeicherten Kamerapasswörter neu eingegeben werden (wird die alte Datei als velko.ini zurückgelegt, lassen sie sich wieder öffnen).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="119" />
        <source>The settings file velko.ini is read-only: its settings are used, but changes to them are not kept.</source>
        <translation>Die Einstellungsdatei velko.ini ist schreibgeschützt: Ihre Einstellungen werden verwendet, Änderungen aber nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="123" />
        <source>The settings file %1 cannot be opened (%2). It was left as it is, and the program runs without its settings: the platform account is not set, camera passwords stored under it cannot be opened, and changes of the settings are not kept. Check the file's owner and rights, then start VelkoPC again.</source>
        <translation>Die Einstellungsdatei %1 kann nicht geöffnet werden (%2). Sie wurde unverändert gelassen, und das Programm läuft ohne ihre Einstellungen: Das Plattformkonto ist nicht gesetzt, darunter gespeicherte Kamerapasswörter lassen sich nicht öffnen, und Änderungen der Einstellungen werden nicht gespeichert. Prüfen Sie Eigentümer und Rechte der Datei und starten Sie VelkoPC dann neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="131" />
        <source>The settings file %1 was read and its settings are used, but it cannot be written: changes of the settings, and the new key for camera passwords, hold for this run only.</source>
        <translation>Die Einstellungsdatei %1 wurde gelesen und ihre Einstellungen werden verwendet, sie kann aber nicht geschrieben werden: Änderungen der Einstellungen und der neue Schlüssel für Kamerapasswörter gelten nur für diesen Lauf.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="135" />
        <source>The settings file %1 cannot be read or written. The program runs with new settings that are not kept.</source>
        <translation>Die Einstellungsdatei %1 kann nicht gelesen oder geschrieben werden. Das Programm läuft mit neuen Einstellungen, die nicht gespeichert werden.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="138" />
        <source>The settings file velko.ini was damaged. It was kept as %1, but new settings cannot be written: they hold for this run only.</source>
        <translation>Die Einstellungsdatei velko.ini war beschädigt. Sie wurde als %1 aufbewahrt, aber neue Einstellungen können nicht geschrieben werden: Sie gelten nur bis zum Programmende.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="146" />
        <source>These values in the settings file %1 cannot be used, so the program runs as if they were not set; they were left in the file as written: %2. Mend them there and start VelkoPC again.</source>
        <translation>Diese Werte in der Einstellungsdatei %1 können nicht verwendet werden, daher läuft das Programm, als wären sie nicht gesetzt; sie blieben in der Datei, wie sie geschrieben sind: %2. Bitte berichtigen Sie sie dort und starten Sie VelkoPC neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="157" />
        <source>It now has the initial account "%1" with its initial password (see Help on the login dialog).</source>
        <translation>Sie enthält jetzt das anfängliche Konto „%1“ mit seinem anfänglichen Passwort (siehe Hilfe im Anmeldedialog).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="164" />
        <location filename="../tests/screenshots_test.cpp" line="205" />
        <source>The data folder %1 is new, and its disk is full (%2 KB free): the user store users.db cannot be made there, so nobody can log in. Nothing was stored there before, so nothing is lost. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation>Der Datenordner %1 ist neu, und sein Datenträger ist voll (%2 KB frei): Der Benutzerspeicher users.db kann dort nicht angelegt werden, daher kann sich niemand anmelden. Dort war zuvor nichts gespeichert, also ging nichts verloren. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="169" />
        <source>The data folder %1 is new, and its disk is full (%2 KB free): what is done now (the camera list, passwords, remembered logins, settings, the operation log) may not be kept. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.</source>
        <translation>Der Datenordner %1 ist neu, und sein Datenträger ist voll (%2 KB frei): Was jetzt getan wird (Kameraliste, Passwörter, gemerkte Anmeldungen, Einstellungen, Betriebsprotokoll), wird womöglich nicht behalten. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="183" />
        <source>The user store users.db was missing, so a new one was made.</source>
        <translation>Die Benutzerdatenbank users.db fehlte, daher wurde eine neue angelegt.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="187" />
        <source>The user store users.db was empty, so a new one was made.</source>
        <translation>Die Benutzerdatenbank users.db war leer, daher wurde eine neue angelegt.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="189" />
        <source>The user store users.db was damaged. It was kept as %1 and a new one was made.</source>
        <translation>Die Benutzerdatenbank users.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue wurde angelegt.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="191" />
        <source>Accounts that could still be read from it: %1.</source>
        <translation>Daraus noch lesbare Konten: %1.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="194" />
        <source>Remembered logins have ended.</source>
        <translation>Gemerkte Anmeldungen sind abgelaufen.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="197" />
        <source>The user store users.db is read-only: logging in works, but password changes and remembered logins are not kept.</source>
        <translation>Die Benutzerdatenbank users.db ist schreibgeschützt: Die Anmeldung funktioniert, aber Passwortänderungen und gemerkte Anmeldungen werden nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="202" />
        <source>The user store users.db cannot be opened or made, so nobody can log in. The log (log/Velko.log) says why.</source>
        <translation>Die Benutzerdatenbank users.db kann weder geöffnet noch angelegt werden, daher kann sich niemand anmelden. Das Protokoll (log/Velko.log) nennt den Grund.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="204" />
        <source>The user store users.db cannot be opened (%1). It was left as it is, so nobody can log in until it can be opened again.</source>
        <translation>Die Benutzerdatenbank users.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen, daher kann sich niemand anmelden, bis sie sich wieder öffnen lässt.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="222" />
        <source>The list of users remembered on this computer, localusr.db, was missing: remembered logins and languages start anew.</source>
        <translation>Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, fehlte: Gemerkte Anmeldungen und Sprachen beginnen neu.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="226" />
        <source>The list of users remembered on this computer, localusr.db, was damaged. It was kept as %1 and a new one was made with the users that could still be read from it: %2.</source>
        <translation>Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit den noch lesbaren Benutzern angelegt: %2.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="232" />
        <source>The list of users remembered on this computer, localusr.db, is read-only: remembered logins and languages are not updated.</source>
        <translation>Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, ist schreibgeschützt: Gemerkte Anmeldungen und Sprachen werden nicht aktualisiert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="236" />
        <source>The list of users remembered on this computer, localusr.db, cannot be opened (%1). It was left as it is: no login is remembered this time, and none is kept.</source>
        <translation>Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Diesmal wird keine Anmeldung gemerkt, und keine gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="241" />
        <source>The list of users remembered on this computer, localusr.db, can be neither read nor made: no login is remembered.</source>
        <translation>Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, kann weder gelesen noch angelegt werden: Keine Anmeldung wird gemerkt.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="256" />
        <source>The camera list and operation log norvik.db was missing, so a new one was made: the camera list starts empty.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db fehlte, daher wurde eine neue angelegt: Die Kameraliste beginnt leer.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="261" />
        <source>The camera list and operation log norvik.db was empty, so a new one was made: the camera list starts empty.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db war leer, daher wurde eine neue angelegt: Die Kameraliste beginnt leer.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="264" />
        <source>The camera list and operation log norvik.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: %2 cameras and %3 operation log entries.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit dem noch Lesbaren angelegt: %2 Kameras und %3 Einträge des Betriebsprotokolls.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="272" />
        <source>The camera list and operation log norvik.db is read-only: the cameras are shown, but changes to the camera list and new operation log entries are not kept.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db ist schreibgeschützt: Die Kameras werden angezeigt, aber Änderungen der Kameraliste und neue Einträge des Betriebsprotokolls werden nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="277" />
        <source>The camera list and operation log norvik.db cannot be opened or made: cameras added now are not kept. The log (log/Velko.log) says why.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db kann weder geöffnet noch angelegt werden: Jetzt hinzugefügte Kameras werden nicht gespeichert. Das Protokoll (log/Velko.log) nennt den Grund.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="279" />
        <source>The camera list and operation log norvik.db cannot be opened (%1). It was left as it is: the camera list starts empty, and cameras added now are not kept.</source>
        <translation>Die Datei der Kameraliste und des Betriebsprotokolls norvik.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Die Kameraliste beginnt leer, und jetzt hinzugefügte Kameras werden nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="299" />
        <source>The record settings file storage.db was missing, so a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db fehlte, daher wurde eine neue angelegt: Aufnahme- und Schnappschussordner und die Aufnahmelaufwerke sind wieder auf ihren Voreinstellungen. Bitte prüfen Sie sie (Konfiguration, Speicher konfigurieren).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="305" />
        <source>The record settings file storage.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: the record and snapshot folders and %2 record disk settings. Please check them (Config, Config Storage).</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit dem noch Lesbaren angelegt: die Aufnahme- und Schnappschussordner und %2 Einstellungen von Aufnahmelaufwerken. Bitte prüfen Sie sie (Einstellungen, Speicher).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="310" />
        <source>The record settings file storage.db was damaged. It was kept as %1 and a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue angelegt: Aufnahme- und Schnappschussordner und Aufnahmelaufwerke stehen wieder auf ihren Voreinstellungen. Bitte prüfen Sie sie (Einstellungen, Speicher).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="316" />
        <source>The record settings file storage.db is read-only: its settings are used, but changes to them are not kept.</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db ist schreibgeschützt: Ihre Einstellungen werden verwendet, aber Änderungen daran werden nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="320" />
        <source>The record settings file storage.db cannot be opened (%1). It was left as it is: the default record settings hold for this run, and changes to them are not kept.</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Für diesen Lauf gelten die voreingestellten Aufnahmeeinstellungen, und Änderungen daran werden nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="325" />
        <source>The record settings file storage.db can be neither read nor kept aside: the default record settings hold for this run. The log (log/Velko.log) says why.</source>
        <translation>Die Datei der Aufnahmeeinstellungen storage.db kann weder gelesen noch beiseitegelegt werden: Für diesen Lauf gelten die voreingestellten Aufnahmeeinstellungen. Das Protokoll (log/Velko.log) nennt den Grund.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="342" />
        <source>The download folder file download.db was missing, so a new one was made: recordings are downloaded into %1 until another folder is chosen.</source>
        <translation>Die Datei des Download-Ordners download.db fehlte, daher wurde eine neue angelegt: Aufnahmen werden nach %1 heruntergeladen, bis ein anderer Ordner gewählt wird.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="348" />
        <source>The download folder file download.db was empty, so a new one was made: recordings are downloaded into %1 until another folder is chosen.</source>
        <translation>Die Datei des Download-Ordners download.db war leer, daher wurde eine neue angelegt: Aufnahmen werden nach %1 heruntergeladen, bis ein anderer Ordner gewählt wird.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="351" />
        <source>The download folder file download.db was damaged. It was kept as %1 and a new one was made: recordings are downloaded into %2 until another folder is chosen.</source>
        <translation>Die Datei des Download-Ordners download.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue angelegt: Aufnahmen werden nach %2 heruntergeladen, bis ein anderer Ordner gewählt wird.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="356" />
        <source>The download folder file download.db is read-only: recordings are downloaded into %1, and another folder chosen is not kept.</source>
        <translation>Die Datei des Download-Ordners download.db ist schreibgeschützt: Aufnahmen werden nach %1 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="361" />
        <source>The download folder file download.db cannot be opened (%1). It was left as it is: recordings are downloaded into %2, and another folder chosen is not kept.</source>
        <translation>Die Datei des Download-Ordners download.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Aufnahmen werden nach %2 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="366" />
        <source>The download folder file download.db cannot be used (%1): recordings are downloaded into %2, and another folder chosen is not kept.</source>
        <translation>Die Datei des Download-Ordners download.db kann nicht verwendet werden (%1): Aufnahmen werden nach %2 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="379" />
        <source>The P2P identity file license.dat cannot be used: %1. It was left as it is; the platform's server list is not kept, so each start asks the default platform server.</source>
        <translation>Die P2P-Identitätsdatei license.dat kann nicht verwendet werden: %1. Sie wurde unverändert gelassen; die Serverliste der Plattform wird nicht gespeichert, daher fragt jeder Start den voreingestellten Plattformserver.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="390" />
        <source>The stored passwords of these cameras cannot be opened while the settings file velko.ini cannot be opened: %1. They are kept as they are; once velko.ini can be read again they open again.</source>
        <translation>Die gespeicherten Passwörter dieser Kameras lassen sich nicht öffnen, solange die Einstellungsdatei velko.ini nicht geöffnet werden kann: %1. Sie bleiben unverändert erhalten und lassen sich wieder öffnen, sobald velko.ini wieder lesbar ist.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="394" />
        <source>The stored passwords of these cameras cannot be opened with the current settings (velko.ini) and must be entered again: %1. Until a new password is entered, the stored one is kept as it is.</source>
        <translation>Die gespeicherten Passwörter dieser Kameras lassen sich mit den aktuellen Einstellungen (velko.ini) nicht öffnen und müssen neu eingegeben werden: %1. Bis ein neues Passwort eingegeben wird, bleibt das gespeicherte unverändert erhalten.</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="404" />
        <source>No P2P platform account is set: cameras added by ID stay offline until Platform/account and Platform/password are set in velko.ini (see the README).</source>
        <translation>Es ist kein P2P-Plattformkonto eingestellt: Per ID hinzugefügte Kameras bleiben offline, bis Platform/account und Platform/password in velko.ini gesetzt sind (siehe README).</translation>
    </message>
    <message>
        <location filename="../storenotices.cpp" line="415" />
        <source>Stored data</source>
        <translation>Gespeicherte Daten</translation>
    </message>
</context>
<context>
    <name>UnsavedDevices</name>
    <message>
        <location filename="../unsaveddevices.cpp" line="109" />
        <source>it is not a folder</source>
        <translation>es ist kein Ordner</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="111" />
        <source>the folder belongs to another user (%1)</source>
        <translation>der Ordner gehört einem anderen Benutzer (%1)</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="213" />
        <source>it is a link</source>
        <translation>es ist eine Verknüpfung</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="221" />
        <source>it is not a file</source>
        <translation>es ist keine Datei</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="223" />
        <source>it belongs to another user (%1)</source>
        <translation>sie gehört einem anderen Benutzer (%1)</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="225" />
        <source>other users may read or write it</source>
        <translation>andere Benutzer dürfen sie lesen oder schreiben</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="227" />
        <source>it has other names (links)</source>
        <translation>sie hat weitere Namen (Verknüpfungen)</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="248" />
        <source>an earlier version of VelkoPC kept it without noting which stored camera list it replaces</source>
        <translation>eine frühere Version von VelkoPC hat sie aufbewahrt, ohne zu vermerken, welche gespeicherte Kameraliste sie ersetzt</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="284" />
        <source>it belongs to an earlier data folder at the same path, which was made anew since</source>
        <translation>sie gehört zu einem früheren Datenordner unter demselben Pfad, der seither neu angelegt wurde</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="386" />
        <source>the stored camera list cannot be read</source>
        <translation>die gespeicherte Kameraliste kann nicht gelesen werden</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="395" />
        <source>the stored camera list was changed after it was kept</source>
        <translation>die gespeicherte Kameraliste wurde geändert, nachdem sie aufbewahrt wurde</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="434" />
        <source>a camera list kept earlier waits at %1 and is not replaced</source>
        <translation>eine früher aufbewahrte Kameraliste wartet unter %1 und wird nicht ersetzt</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="273" />
        <source>it belongs to another data folder (%1)</source>
        <translation>sie gehört zu einem anderen Datenordner (%1)</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="88" />
        <source>%1 belongs to another user (%2), so nothing is made in it</source>
        <translation>%1 gehört einem anderen Benutzer (%2), daher wird darin nichts angelegt</translation>
    </message>
    <message>
        <location filename="../unsaveddevices.cpp" line="93" />
        <source>%1 cannot be made: %2</source>
        <translation>%1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../tests/screenshots_test.cpp" line="201" />
        <location filename="../unsaveddevices.cpp" line="330" />
        <source>the disk of the data folder %1 is full (%2 KB free)</source>
        <translation>das Laufwerk des Datenordners %1 ist voll (%2 KB frei)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.cpp" line="88" />
        <source>VelkoPC is already running for the data folder %1.</source>
        <translation>VelkoPC läuft schon für den Datenordner %1.</translation>
    </message>
</context>
</TS>
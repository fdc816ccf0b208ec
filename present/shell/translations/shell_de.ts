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
        <location filename="../client.ui" line="26" />
        <location filename="../client.ui" line="27" />
        <location filename="../client.ui" line="60" />
        <location filename="../client.cpp" line="1078" />
        <source>Preview</source>
        <translation>Live</translation>
    </message>
    <message>
        <location filename="../client.ui" line="33" />
        <source>Recordings and Playback</source>
        <translation>Aufnahmen und Wiedergabe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="34" />
        <source>Playback</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="39" />
        <location filename="../client.ui" line="40" />
        <source>Alarm Log</source>
        <translation>Alarmprotokoll</translation>
    </message>
    <message>
        <location filename="../client.ui" line="45" />
        <location filename="../client.ui" line="46" />
        <source>Config</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../client.ui" line="51" />
        <source>Add device</source>
        <translation>Gerät hinzufügen</translation>
    </message>
    <message>
        <location filename="../client.ui" line="69" />
        <location filename="../client.cpp" line="869" />
        <source>Unmute All</source>
        <translation>Ton wieder einschalten</translation>
    </message>
    <message>
        <location filename="../client.ui" line="81" />
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <location filename="../client.ui" line="82" />
        <source>4 Video Windows</source>
        <translation>4 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="88" />
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <location filename="../client.ui" line="89" />
        <source>8 Video Windows</source>
        <translation>8 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="95" />
        <source>16</source>
        <translation>16</translation>
    </message>
    <message>
        <location filename="../client.ui" line="96" />
        <source>16 Video Windows</source>
        <translation>16 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="102" />
        <source>25</source>
        <translation>25</translation>
    </message>
    <message>
        <location filename="../client.ui" line="103" />
        <source>25 Video Windows</source>
        <translation>25 Videofenster</translation>
    </message>
    <message>
        <location filename="../client.ui" line="109" />
        <source>Fullscreen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <location filename="../client.ui" line="119" />
        <source>&lt;&lt;</source>
        <translation>&lt;&lt;</translation>
    </message>
    <message>
        <location filename="../client.ui" line="120" />
        <source>Previous Group</source>
        <translation>Vorherige Gruppe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="125" />
        <source>&gt;&gt;</source>
        <translation>&gt;&gt;</translation>
    </message>
    <message>
        <location filename="../client.ui" line="126" />
        <source>Next Group</source>
        <translation>Nächste Gruppe</translation>
    </message>
    <message>
        <location filename="../client.ui" line="135" />
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <location filename="../client.ui" line="140" />
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <location filename="../client.ui" line="145" />
        <location filename="../client.cpp" line="915" />
        <source>Restore Down</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <location filename="../client.ui" line="150" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="419" />
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="419" />
        <source> Online</source>
        <translation> online</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="419" />
        <source> Offline</source>
        <translation> offline</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="432" />
        <source>The camera did not answer the search on the local network.</source>
        <translation>Die Kamera hat auf die Suche im lokalen Netz nicht geantwortet.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="434" />
        <source>The camera could not be checked (error %1).</source>
        <translation>Die Kamera konnte nicht geprüft werden (Fehler %1).</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="608" />
        <source>The device list could not be stored. The change holds until the program ends and is stored with the next change.</source>
        <translation>Die Geräteliste konnte nicht gespeichert werden. Die Änderung gilt bis zum Programmende und wird mit der nächsten Änderung gespeichert.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="628" />
        <source>User login</source>
        <translation>Benutzer angemeldet</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="667" />
        <location filename="../client.cpp" line="821" />
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="668" />
        <location filename="../client.cpp" line="822" />
        <source>Connect all</source>
        <translation>Alle verbinden</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="669" />
        <location filename="../client.cpp" line="823" />
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="670" />
        <location filename="../client.cpp" line="824" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="676" />
        <location filename="../client.cpp" line="820" />
        <source>Device List</source>
        <translation>Geräteliste</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="812" />
        <source>Cameras: %1 online of %2</source>
        <translation>Kameras: %1 von %2 online</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="813" />
        <source>User: %1</source>
        <translation>Benutzer: %1</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="869" />
        <source>Mute All</source>
        <translation>Alle stummschalten</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="916" />
        <source>Maximize</source>
        <translation>Maximieren</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="931" />
        <location filename="../client.cpp" line="1016" />
        <location filename="../client.cpp" line="1093" />
        <source>PC Client</source>
        <translation>VelkoPC</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="931" />
        <source>Are you sure to close the client?</source>
        <translation>Möchten Sie das Programm wirklich beenden?</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="936" />
        <source>User exit</source>
        <translation>Benutzer abgemeldet</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1016" />
        <source>Pls provide the camera password before visiting it</source>
        <translation>Bitte geben Sie zuerst das Kamerapasswort ein</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1076" />
        <source>Camera %1 is offline. It can be watched once it is online again.</source>
        <translation>Kamera %1 ist offline. Sie kann angesehen werden, sobald sie wieder online ist.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1094" />
        <source>Preview (%1) failed !</source>
        <translation>Livebild von %1 fehlgeschlagen!</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="607" />
        <location filename="../client.cpp" line="1128" />
        <source>Device Management</source>
        <translation>Geräteverwaltung</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1129" />
        <source>The current device is under previewing or recording playing back. Pls stop that before removing it.</source>
        <translation>Das Gerät wird gerade live angezeigt oder wiedergegeben. Bitte beenden Sie das, bevor Sie es entfernen.</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1158" />
        <source>Setup Device</source>
        <translation>Gerät einrichten</translation>
    </message>
    <message>
        <location filename="../client.cpp" line="1158" />
        <source>Device is offline !</source>
        <translation>Das Gerät ist offline!</translation>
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
        <location filename="../adddevice.cpp" line="31" />
        <source>The camera did not answer in time.</source>
        <translation>Die Kamera hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="33" />
        <source>The camera demands a login: allow ONVIF access without a login on the camera.</source>
        <translation>Die Kamera verlangt eine Anmeldung: Erlauben Sie an der Kamera den ONVIF-Zugriff ohne Anmeldung.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="34" />
        <source>The camera refused the request.</source>
        <translation>Die Kamera hat die Anfrage abgelehnt.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="35" />
        <source>The camera's answer could not be used.</source>
        <translation>Die Antwort der Kamera ist nicht verwendbar.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="36" />
        <source>The camera's address cannot be used.</source>
        <translation>Die Adresse der Kamera ist nicht verwendbar.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="95" />
        <source>Camera ID</source>
        <translation>Kamera-ID</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="95" />
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="95" />
        <source>ONVIF URL</source>
        <translation>ONVIF-Adresse</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="164" />
        <source>No new camera was found on the network.</source>
        <translation>Im Netzwerk wurde keine neue Kamera gefunden.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="214" />
        <location filename="../adddevice.cpp" line="329" />
        <location filename="../adddevice.cpp" line="362" />
        <location filename="../tests/screenshots_test.cpp" line="115" />
        <source>Add Device</source>
        <translation>Gerät hinzufügen</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="214" />
        <source>Please select one or more devices to add!</source>
        <translation>Bitte wählen Sie mindestens ein Gerät aus!</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="217" />
        <source>Adding the checked cameras ...</source>
        <translation>Die ausgewählten Kameras werden hinzugefügt ...</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="255" />
        <location filename="../tests/screenshots_test.cpp" line="107" />
        <source>Failed to add device,id:[%1]</source>
        <translation>Das Gerät [%1] konnte nicht hinzugefügt werden.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="260" />
        <source>Device [%1] has been added, the name is [%2].</source>
        <translation>Das Gerät [%1] ist bereits vorhanden, sein Name ist [%2].</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="317" />
        <source>Device %1 was added.</source>
        <translation>Das Gerät %1 wurde hinzugefügt.</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="320" />
        <location filename="../adddevice.cpp" line="369" />
        <source>Add device:</source>
        <translation>Gerät hinzugefügt:</translation>
    </message>
    <message>
        <location filename="../adddevice.cpp" line="362" />
        <source>Failed to add device (%1)</source>
        <translation>Das Gerät (%1) konnte nicht hinzugefügt werden.</translation>
    </message>
</context>
<context>
    <name>QAlarmSearch</name>
    <message>
        <location filename="../alarmsearch.ui" line="6" />
        <location filename="../alarmsearch.ui" line="9" />
        <location filename="../alarmsearch.cpp" line="94" />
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
        <source>Device ID:</source>
        <translation>Geräte-ID:</translation>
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
        <location filename="../alarmsearch.cpp" line="91" />
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="91" />
        <source>Device ID</source>
        <translation>Geräte-ID</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="91" />
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="91" />
        <source>Alarm Type</source>
        <translation>Alarmart</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="100" />
        <source>External sensor alarm</source>
        <translation>Alarm des externen Sensors</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="101" />
        <source>Motion detect alarm</source>
        <translation>Bewegungsalarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="102" />
        <source>IO Alarm</source>
        <translation>E/A-Alarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="103" />
        <source>Video block alarm</source>
        <translation>Sabotagealarm (Bild verdeckt)</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="104" />
        <source>Human detect alarm</source>
        <translation>Personenerkennung</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="105" />
        <source>Motion detection (fallback)</source>
        <translation>Bewegungserkennung (Ersatz)</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="108" />
        <source>Other alarm</source>
        <translation>Sonstiger Alarm</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="214" />
        <source>Start time can not later than the end of time!</source>
        <translation>Der Beginn darf nicht nach dem Ende liegen!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="220" />
        <source>Search time can not longer than 7 days!</source>
        <translation>Der Zeitraum darf höchstens 7 Tage zurückreichen!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="233" />
        <source>Please select a device!</source>
        <translation>Bitte wählen Sie ein Gerät aus!</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="246" />
        <location filename="../alarmsearch.cpp" line="317" />
        <location filename="../alarmsearch.cpp" line="322" />
        <source>Failed to query the alarm log on the device video.</source>
        <translation>Das Alarmprotokoll des Geräts konnte nicht abgefragt werden.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="251" />
        <source>Camera password not provided,please input.</source>
        <translation>Das Kamerapasswort fehlt, bitte geben Sie es ein.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="265" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="290" />
        <source>Asking camera %1 for its alarm log ...</source>
        <translation>Das Alarmprotokoll von Kamera %1 wird abgefragt ...</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="329" />
        <source>Waiting for the alarm log of camera %1 ...</source>
        <translation>Warten auf das Alarmprotokoll von Kamera %1 ...</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="393" />
        <source>Camera password is incorrect, please input the correct password</source>
        <translation>Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="406" />
        <source>Camera %1 did not answer the alarm log query in time.</source>
        <translation>Kamera %1 hat auf die Abfrage des Alarmprotokolls nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="410" />
        <source>The alarm log of camera %1 may be incomplete: the camera stopped answering.</source>
        <translation>Das Alarmprotokoll von Kamera %1 ist womöglich unvollständig: Die Kamera antwortet nicht mehr.</translation>
    </message>
    <message>
        <location filename="../alarmsearch.cpp" line="416" />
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
        <location filename="../login.ui" line="16" />
        <location filename="../login.ui" line="19" />
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <location filename="../login.ui" line="23" />
        <location filename="../login.ui" line="27" />
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../login.ui" line="32" />
        <source>Remember Password</source>
        <translation>Passwort merken</translation>
    </message>
    <message>
        <location filename="../login.ui" line="37" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../login.ui" line="43" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../login.ui" line="56" />
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <location filename="../login.ui" line="66" />
        <source>Local IP:</source>
        <translation>Lokale IP:</translation>
    </message>
    <message>
        <location filename="../login.ui" line="80" />
        <location filename="../login.cpp" line="182" />
        <location filename="../login.cpp" line="278" />
        <location filename="../tests/screenshots_test.cpp" line="102" />
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <location filename="../login.ui" line="87" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="187" />
        <source>User name can not be empty!</source>
        <translation>Der Benutzername darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="192" />
        <source>User name is too long!</source>
        <translation>Der Benutzername ist zu lang!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="196" />
        <source>Password can not be empty!</source>
        <translation>Das Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="221" />
        <source>Can't get local ip, exit!</source>
        <translation>Keine lokale IP-Adresse gefunden, das Programm wird beendet!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="227" />
        <location filename="../tests/screenshots_test.cpp" line="103" />
        <source>Username does not exist!</source>
        <translation>Diesen Benutzer gibt es nicht!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="231" />
        <source>Password incorrect, please have a check and try again.</source>
        <translation>Das Passwort ist falsch. Bitte prüfen Sie es und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="235" />
        <source>Unknown error!</source>
        <translation>Unbekannter Fehler!</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="271" />
        <source>Login Password Instruction:
</source>
        <translation>Hinweise zum Anmeldepasswort:
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="272" />
        <source>1. Initial login username: </source>
        <translation>1. Anfänglicher Benutzername: </translation>
    </message>
    <message>
        <location filename="../login.cpp" line="273" />
        <source>2. Initial login password: see the installation notes
</source>
        <translation>2. Anfängliches Passwort: siehe Installationshinweise
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="274" />
        <source>3. Please change the login password later in the software:
   Config Management -&gt; Login Password
</source>
        <translation>3. Bitte ändern Sie das Anmeldepasswort später im Programm:
   Einstellungen -&gt; Benutzer
</translation>
    </message>
    <message>
        <location filename="../login.cpp" line="276" />
        <source>4. In case you forget the login password, please uninstall
   and then install the VelkoPC</source>
        <translation>4. Falls Sie das Anmeldepasswort vergessen, deinstallieren Sie
   VelkoPC und installieren Sie es neu</translation>
    </message>
</context>
<context>
    <name>QManualDial</name>
    <message>
        <location filename="../manualdial.ui" line="6" />
        <location filename="../manualdial.ui" line="9" />
        <location filename="../manualdial.cpp" line="55" />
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
        <location filename="../manualdial.cpp" line="77" />
        <source>ID can not be empty!</source>
        <translation>Die ID darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="85" />
        <location filename="../manualdial.cpp" line="164" />
        <source>ID is not correct !</source>
        <translation>Die ID ist nicht korrekt!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="93" />
        <location filename="../manualdial.cpp" line="334" />
        <source>Device[%1] has been added, check [%2].</source>
        <translation>Das Gerät [%1] ist bereits vorhanden, siehe [%2].</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="99" />
        <source>Please inupt Name.</source>
        <translation>Bitte geben Sie einen Namen ein.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="105" />
        <source>Please input password.</source>
        <translation>Bitte geben Sie das Passwort ein.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="110" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="123" />
        <source>Looking for camera %1 ...</source>
        <translation>Kamera %1 wird gesucht ...</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="160" />
        <source>Unable to connect server (ID:%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Server (ID: %1) (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="168" />
        <location filename="../manualdial.cpp" line="246" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Gerät %1 (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="194" />
        <source>Camera %1 is checking the password ...</source>
        <translation>Kamera %1 prüft das Passwort ...</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="304" />
        <source>Password incorrect!</source>
        <translation>Das Passwort ist falsch!</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="323" />
        <source>Manually add device(%1) successfully!</source>
        <translation>Das Gerät %1 wurde hinzugefügt.</translation>
    </message>
    <message>
        <location filename="../manualdial.cpp" line="353" />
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
        <source>Old password can not be empty!</source>
        <translation>Das alte Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="98" />
        <source>New password can not be empty!</source>
        <translation>Das neue Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="100" />
        <source>New password can not be same with old password!</source>
        <translation>Das neue Passwort muss sich vom alten unterscheiden!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="102" />
        <source>New password must consists of 6-30 characters!</source>
        <translation>Das neue Passwort muss 6 bis 30 Zeichen haben!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="104" />
        <source>New password must not begin with '0' !</source>
        <translation>Das neue Passwort darf nicht mit "0" beginnen!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="106" />
        <source>Confirm password can not be empty!</source>
        <translation>Die Bestätigung darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="108" />
        <source>New password can be same with confirm password!</source>
        <translation>Das neue Passwort und die Bestätigung stimmen nicht überein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="130" />
        <source>Sending the new password to camera %1 ...</source>
        <translation>Das neue Passwort wird an Kamera %1 gesendet ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="166" />
        <source>Unable to connect device(%1) (errorno:%2)!</source>
        <translation>Keine Verbindung zum Gerät %1 (Fehler %2)!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="172" />
        <source>The new password could not be sent to the camera (error %1).</source>
        <translation>Das neue Passwort konnte nicht an die Kamera gesendet werden (Fehler %1).</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="182" />
        <source>Waiting for camera %1 to take the new password ...</source>
        <translation>Kamera %1 übernimmt das neue Passwort ...</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="211" />
        <source>Change device [%1] Password failed, Please enter the correct old password !</source>
        <translation>Das Passwort von Gerät [%1] wurde nicht geändert. Bitte geben Sie das richtige alte Passwort ein!</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="217" />
        <source>Change Password:</source>
        <translation>Passwort geändert:</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="218" />
        <source>Modify successful !</source>
        <translation>Die Änderung wurde gespeichert.</translation>
    </message>
    <message>
        <location filename="../passwdfrm.cpp" line="231" />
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
        <location filename="../renamefrm.cpp" line="43" />
        <source>Password can not be empty!</source>
        <translation>Das Passwort darf nicht leer sein!</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="50" />
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="60" />
        <source>Rename:</source>
        <translation>Umbenannt:</translation>
    </message>
    <message>
        <location filename="../renamefrm.cpp" line="61" />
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
    <name>main</name>
    <message>
        <location filename="../../main.cpp" line="47" />
        <source>VelkoPC is already running for the data folder %1.</source>
        <translation>VelkoPC läuft schon für den Datenordner %1.</translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="71" />
        <source>The settings file %1 cannot be read or written. The program runs with new settings that are not kept.</source>
        <translation>Die Einstellungsdatei %1 kann nicht gelesen oder geschrieben werden. Das Programm läuft mit neuen Einstellungen, die nicht gespeichert werden.</translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="74" />
        <source>The settings file was damaged. It was kept as %1 and new settings were made; camera passwords must be entered again.</source>
        <translation>Die Einstellungsdatei war beschädigt. Sie wurde als %1 aufbewahrt und neue Einstellungen wurden angelegt; die Kamerapasswörter müssen neu eingegeben werden.</translation>
    </message>
    <message>
        <location filename="../../main.cpp" line="77" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
</TS>
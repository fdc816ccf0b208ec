<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>QVideoHandPb</name>
    <message>
        <location filename="../QVideoHandPb.cpp" line="71" />
        <source>Fast backward</source>
        <translation>Langsamer</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="72" />
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="73" />
        <source>Fast forward</source>
        <translation>Schneller</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="74" />
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="75" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="114" />
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="114" />
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119" />
        <source>X%1</source>
        <translation>X%1</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119" />
        <source>X1/%1</source>
        <translation>X1/%1</translation>
    </message>
</context>
<context>
    <name>fileplay</name>
    <message>
        <location filename="../fileplay.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="21" />
        <source>Source:</source>
        <translation>Quelle:</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="25" />
        <source>Time:</source>
        <translation>Zeit:</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="29" />
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="39" />
        <source>Query</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="47" />
        <source>Device Name:</source>
        <translation>Gerätename:</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="29" />
        <source>All Devices</source>
        <translation>Alle Geräte</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95" />
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95" />
        <source>Size(MB)</source>
        <translation>Größe (MB)</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95" />
        <source>Video source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="95" />
        <source>File name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="136" />
        <location filename="../fileplay.cpp" line="144" />
        <location filename="../fileplay.cpp" line="302" />
        <source>PC</source>
        <translation>PC</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="137" />
        <location filename="../fileplay.cpp" line="145" />
        <location filename="../fileplay.cpp" line="302" />
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="271" />
        <location filename="../fileplay.cpp" line="387" />
        <location filename="../fileplay.cpp" line="395" />
        <location filename="../fileplay.cpp" line="440" />
        <location filename="../fileplay.cpp" line="478" />
        <location filename="../fileplay.cpp" line="486" />
        <location filename="../fileplay.cpp" line="587" />
        <location filename="../fileplay.cpp" line="687" />
        <location filename="../fileplay.cpp" line="695" />
        <source>Search Files</source>
        <translation>Dateien suchen</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="271" />
        <source>Start time can not later than the end of time!</source>
        <translation>Die Startzeit darf nicht nach der Endzeit liegen!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="364" />
        <source>Recordings Management</source>
        <translation>Aufnahmeverwaltung</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="365" />
        <source>There is not a valid storage configuration file,please set it up in the configurations menu.</source>
        <translation>Es gibt keine gültige Speichereinstellung. Bitte richten Sie sie in den Einstellungen ein.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="387" />
        <source>No information of records in the configuration file!</source>
        <translation>Die Einstellungen nennen keinen Aufnahmeordner!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="395" />
        <source>Please select a device or check all of devices!</source>
        <translation>Bitte wählen Sie ein Gerät oder alle Geräte!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="440" />
        <location filename="../fileplay.cpp" line="695" />
        <source>Device has no records !</source>
        <translation>Das Gerät hat keine Aufnahmen!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="478" />
        <source>Please select a device!</source>
        <translation>Bitte wählen Sie ein Gerät!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="486" />
        <location filename="../fileplay.cpp" line="587" />
        <source>Failed to query the recordings on the device video.</source>
        <translation>Die Aufnahmen der Kamera konnten nicht abgefragt werden.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="492" />
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="492" />
        <source>Camera password not provided,please input.</source>
        <translation>Kein Kamerapasswort gespeichert, bitte eingeben.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="687" />
        <source>Camera password is incorrect, please input the correct password</source>
        <translation>Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein</translation>
    </message>
</context>
<context>
    <name>qvideoonlypb</name>
    <message>
        <location filename="../qvideoonlypb.ui" line="14" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="558" />
        <location filename="../qvideoonlypb.cpp" line="563" />
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="558" />
        <source>Snapshot saved to:</source>
        <translation>Schnappschuss gespeichert unter:</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="563" />
        <source>Failed to capture image,errorno:%1</source>
        <translation>Schnappschuss fehlgeschlagen, Fehler: %1</translation>
    </message>
</context>
<context>
    <name>videosearch</name>
    <message>
        <location filename="../videosearch.ui" line="6" />
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../videosearch.ui" line="10" />
        <source>Playback</source>
        <translation>Wiedergabe</translation>
    </message>
</context>
</TS>
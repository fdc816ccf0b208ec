<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10"/>
        <location filename="../QDownload.cpp" line="603"/>
        <location filename="../QDownload.cpp" line="940"/>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="13"/>
        <source>Download Recordings</source>
        <translation>Aufnahmen herunterladen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="19"/>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="35"/>
        <source>Save to folder:</source>
        <translation>Speichern im Ordner:</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="46"/>
        <source>Browse</source>
        <translation>Wählen…</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="57"/>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="62"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="66"/>
        <source>Tick every recording</source>
        <translation>Alle Aufnahmen ankreuzen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="293"/>
        <source>Interrupted downloads of an earlier run are being converted: %1</source>
        <translation>Abgebrochene Downloads eines früheren Laufs werden umgewandelt: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="340"/>
        <source>Interrupted downloads of an earlier run kept as partial files: %1</source>
        <translation>Abgebrochene Downloads eines früheren Laufs als Teildateien behalten: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="286"/>
        <source>Half-written files of an earlier run removed: %1</source>
        <translation>Halb geschriebene Dateien eines früheren Laufs entfernt: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="274"/>
        <location filename="../QDownload.cpp" line="357"/>
        <source>half-written files removed: %1</source>
        <translation>halb geschriebene Dateien entfernt: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="338"/>
        <source>Interrupted downloads of an earlier run converted: %1</source>
        <translation>Abgebrochene Downloads eines früheren Laufs umgewandelt: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="353"/>
        <source>downloaded data kept as well: %1</source>
        <translation>heruntergeladene Daten ebenfalls behalten: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="395"/>
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="395"/>
        <source>Size(MB)</source>
        <translation>Größe (MB)</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="395"/>
        <source>File name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="395"/>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="439"/>
        <source>Choose a Target Directory</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="603"/>
        <source>Download failed, disk is full !</source>
        <translation>Herunterladen fehlgeschlagen, der Datenträger ist voll!</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="663"/>
        <location filename="../QDownload.cpp" line="802"/>
        <location filename="../QDownload.cpp" line="822"/>
        <location filename="../QDownload.cpp" line="828"/>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="717"/>
        <source>Converting</source>
        <translation>Wird umgewandelt</translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="732"/>
        <source>%1 of %n picture(s)</source>
        <translation>
            <numerusform>%1 von %n Bild</numerusform>
            <numerusform>%1 von %n Bildern</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="746"/>
        <source>%n byte(s)</source>
        <translation>
            <numerusform>%n Byte</numerusform>
            <numerusform>%n Bytes</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="747"/>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="748"/>
        <source>%n part(s) of the file not understood (%1)</source>
        <translation>
            <numerusform>%n Stelle der Datei nicht verstanden (%1)</numerusform>
            <numerusform>%n Stellen der Datei nicht verstanden (%1)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../QDownload.cpp" line="791"/>
        <source>%n picture(s) before the first key frame cannot be shown</source>
        <translation>
            <numerusform>%n Bild vor dem ersten Schlüsselbild kann nicht gezeigt werden</numerusform>
            <numerusform>%n Bilder vor dem ersten Schlüsselbild können nicht gezeigt werden</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="798"/>
        <source>Not converted</source>
        <translation>Nicht umgewandelt</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="799"/>
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation>Die Aufnahme konnte nicht in eine MP4-Datei umgewandelt werden. Die heruntergeladenen Daten liegen in:
%1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="817"/>
        <location filename="../QDownload.cpp" line="831"/>
        <location filename="../tests/screenshots_test.cpp" line="203"/>
        <source>Incomplete</source>
        <translation>Unvollständig</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="832"/>
        <source>Incomplete: %1</source>
        <translation>Unvollständig: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="833"/>
        <source>Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:
%3</source>
        <translation>Nicht alles konnte umgewandelt werden: %1. Die MP4-Datei ist %2. Die heruntergeladenen Daten liegen in:
%3</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="738"/>
        <source>no sound (%1 s lost)</source>
        <translation>kein Ton (%1 s verloren)</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="281"/>
        <location filename="../QDownload.cpp" line="345"/>
        <source>Interrupted downloads of an earlier run not converted: %1</source>
        <translation>Abgebrochene Downloads eines früheren Laufs nicht umgewandelt: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="352"/>
        <source>downloaded data kept: %1</source>
        <translation>heruntergeladene Daten behalten: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="740"/>
        <source>%1 s of %2 s of sound lost</source>
        <translation>%1 s von %2 s Ton verloren</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="753"/>
        <source>the last picture is cut short</source>
        <translation>das letzte Bild ist abgeschnitten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="754"/>
        <source>the last sound chunk is cut short</source>
        <translation>das letzte Tonstück ist abgeschnitten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="755"/>
        <source>the file ends inside a chunk</source>
        <translation>die Datei endet mitten in einem Stück</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="757"/>
        <source>the file could not be read to its end</source>
        <translation>die Datei konnte nicht bis zum Ende gelesen werden</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="758"/>
        <source>the MP4 file could not take everything</source>
        <translation>die MP4-Datei konnte nicht alles aufnehmen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="803"/>
        <source>The file could not be made in the folder.</source>
        <translation>Die Datei konnte im Ordner nicht angelegt werden.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="805"/>
        <location filename="../tests/screenshots_test.cpp" line="184"/>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="807"/>
        <source>Stopped before anything was received.</source>
        <translation>Angehalten, bevor etwas empfangen wurde.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="809"/>
        <source>Stopped at %1%</source>
        <translation>Bei %1% angehalten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="810"/>
        <source>Stopped at %1%. The part received is kept in:
%2</source>
        <translation>Bei %1% angehalten. Der empfangene Teil liegt in:
%2</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="814"/>
        <source>No data</source>
        <translation>Keine Daten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="815"/>
        <source>The camera sent nothing for 10 seconds.</source>
        <translation>Die Kamera hat 10 Sekunden lang nichts gesendet.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="818"/>
        <source>The camera stopped sending at %1%</source>
        <translation>Die Kamera hat bei %1% aufgehört zu senden</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="819"/>
        <source>The camera stopped sending at %1%. The part received is kept in:
%2</source>
        <translation>Die Kamera hat bei %1% aufgehört zu senden. Der empfangene Teil liegt in:
%2</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="823"/>
        <source>The downloaded data could not be written to the disk.</source>
        <translation>Die heruntergeladenen Daten konnten nicht auf den Datenträger geschrieben werden.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="825"/>
        <source>The downloaded data could not be written to the disk. The part received is kept in:
%1</source>
        <translation>Die heruntergeladenen Daten konnten nicht auf den Datenträger geschrieben werden. Der empfangene Teil liegt in:
%1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="829"/>
        <source>The recording could not be converted into an MP4 file.</source>
        <translation>Die Aufnahme konnte nicht in eine MP4-Datei umgewandelt werden.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="837"/>
        <source>Downloaded to %1</source>
        <translation>Heruntergeladen nach %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="838"/>
        <source>Downloaded to:
%1</source>
        <translation>Heruntergeladen nach:
%1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="849"/>
        <source>kept: %1</source>
        <translation>behalten: %1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="917"/>
        <source>Stopping</source>
        <translation>Wird angehalten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="940"/>
        <source>It is downloading, are you sure you want to close?</source>
        <translation>Es wird heruntergeladen. Möchten Sie das Fenster wirklich schließen?</translation>
    </message>
</context>
<context>
    <name>QVideoHandPb</name>
    <message>
        <location filename="../QVideoHandPb.cpp" line="71"/>
        <source>Fast backward</source>
        <translation>Langsamer</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="72"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="73"/>
        <source>Fast forward</source>
        <translation>Schneller</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="74"/>
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="75"/>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="119"/>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="124"/>
        <source>X%1</source>
        <translation>X%1</translation>
    </message>
    <message>
        <location filename="../QVideoHandPb.cpp" line="124"/>
        <source>X1/%1</source>
        <translation>X1/%1</translation>
    </message>
</context>
<context>
    <name>fileplay</name>
    <message>
        <location filename="../fileplay.ui" line="6"/>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="21"/>
        <source>Source:</source>
        <translation>Quelle:</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="25"/>
        <source>Time:</source>
        <translation>Zeit:</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="29"/>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="39"/>
        <source>Query</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <location filename="../fileplay.ui" line="47"/>
        <source>Device Name:</source>
        <translation>Gerätename:</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="33"/>
        <source>All Devices</source>
        <translation>Alle Geräte</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>Size(MB)</source>
        <translation>Größe (MB)</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>Video source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="101"/>
        <source>File name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="144"/>
        <location filename="../fileplay.cpp" line="152"/>
        <location filename="../fileplay.cpp" line="376"/>
        <source>PC</source>
        <translation>PC</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="145"/>
        <location filename="../fileplay.cpp" line="153"/>
        <location filename="../fileplay.cpp" line="376"/>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="319"/>
        <source>Camera %1 has no recordings from %2 to %3.</source>
        <translation>Die Kamera %1 hat keine Aufnahmen zwischen %2 und %3.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="321"/>
        <source>This PC has no recordings from %1 to %2.</source>
        <translation>Dieser PC hat keine Aufnahmen zwischen %1 und %2.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="323"/>
        <source>This PC has no recordings of %1 from %2 to %3.</source>
        <translation>Dieser PC hat keine Aufnahmen der Kamera %1 zwischen %2 und %3.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="325"/>
        <location filename="../fileplay.cpp" line="332"/>
        <location filename="../fileplay.cpp" line="457"/>
        <location filename="../fileplay.cpp" line="465"/>
        <location filename="../fileplay.cpp" line="550"/>
        <location filename="../fileplay.cpp" line="558"/>
        <location filename="../fileplay.cpp" line="659"/>
        <location filename="../fileplay.cpp" line="759"/>
        <source>Search Files</source>
        <translation>Dateien suchen</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="332"/>
        <source>Start time can not later than the end of time!</source>
        <translation>Die Startzeit darf nicht nach der Endzeit liegen!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="372"/>
        <source>recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="373"/>
        <source>Still being recorded: %1 MB so far</source>
        <translation>Wird noch aufgenommen: bisher %1 MB</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="434"/>
        <source>Recordings Management</source>
        <translation>Aufnahmeverwaltung</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="435"/>
        <source>There is not a valid storage configuration file,please set it up in the configurations menu.</source>
        <translation>Es gibt keine gültige Speichereinstellung. Bitte richten Sie sie in den Einstellungen ein.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="457"/>
        <source>No information of records in the configuration file!</source>
        <translation>Die Einstellungen nennen keinen Aufnahmeordner!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="465"/>
        <source>Please select a device or check all of devices!</source>
        <translation>Bitte wählen Sie ein Gerät oder alle Geräte!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="550"/>
        <source>Please select a device!</source>
        <translation>Bitte wählen Sie ein Gerät!</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="558"/>
        <location filename="../fileplay.cpp" line="659"/>
        <source>Failed to query the recordings on the device video.</source>
        <translation>Die Aufnahmen der Kamera konnten nicht abgefragt werden.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="564"/>
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="564"/>
        <source>Camera password not provided,please input.</source>
        <translation>Kein Kamerapasswort gespeichert, bitte eingeben.</translation>
    </message>
    <message>
        <location filename="../fileplay.cpp" line="759"/>
        <source>Camera password is incorrect, please input the correct password</source>
        <translation>Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein</translation>
    </message>
</context>
<context>
    <name>qvideoonlypb</name>
    <message>
        <location filename="../qvideoonlypb.ui" line="14"/>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="636"/>
        <location filename="../qvideoonlypb.cpp" line="641"/>
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="636"/>
        <source>Snapshot saved to:</source>
        <translation>Schnappschuss gespeichert unter:</translation>
    </message>
    <message>
        <location filename="../qvideoonlypb.cpp" line="641"/>
        <source>Failed to capture image,errorno:%1</source>
        <translation>Schnappschuss fehlgeschlagen, Fehler: %1</translation>
    </message>
</context>
<context>
    <name>videosearch</name>
    <message>
        <location filename="../videosearch.ui" line="6"/>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <location filename="../videosearch.ui" line="10"/>
        <source>Playback</source>
        <translation>Wiedergabe</translation>
    </message>
</context>
</TS>

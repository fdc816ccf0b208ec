<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>QDownload</name>
    <message>
        <location filename="../QDownload.ui" line="10" />
        <location filename="../QDownload.cpp" line="330" />
        <location filename="../QDownload.cpp" line="531" />
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="13" />
        <source>Download Recordings</source>
        <translation>Aufnahmen herunterladen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="19" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="35" />
        <source>Save to folder:</source>
        <translation>Speichern im Ordner:</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="46" />
        <source>Browse</source>
        <translation>Wählen…</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="51" />
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="56" />
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../QDownload.ui" line="60" />
        <source>Tick every recording</source>
        <translation>Alle Aufnahmen ankreuzen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123" />
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123" />
        <source>Size(MB)</source>
        <translation>Größe (MB)</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123" />
        <source>File name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="123" />
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="166" />
        <source>Choose a Target Directory</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="330" />
        <source>Download failed, disk is full !</source>
        <translation>Herunterladen fehlgeschlagen, der Datenträger ist voll!</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="389" />
        <location filename="../QDownload.cpp" line="452" />
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="448" />
        <source>Not converted</source>
        <translation>Nicht umgewandelt</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="449" />
        <source>The recording could not be converted into an MP4 file. The downloaded data is kept in:
%1</source>
        <translation>Die Aufnahme konnte nicht in eine MP4-Datei umgewandelt werden. Die heruntergeladenen Daten liegen in:
%1</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="452" />
        <source>The file could not be made in the folder.</source>
        <translation>Die Datei konnte im Ordner nicht angelegt werden.</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="510" />
        <source>Stopping</source>
        <translation>Wird angehalten</translation>
    </message>
    <message>
        <location filename="../QDownload.cpp" line="531" />
        <source>It is downloading, are you sure you want to close?</source>
        <translation>Es wird heruntergeladen. Möchten Sie das Fenster wirklich schließen?</translation>
    </message>
</context>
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
</TS>
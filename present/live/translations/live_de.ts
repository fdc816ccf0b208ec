<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CLiveStream</name>
    <message>
        <source>Capture</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Failed to save image!</source>
        <translation>Bild konnte nicht gespeichert werden!</translation>
    </message>
    <message>
        <source>Snapshot OK.It is saved to:</source>
        <translation>Schnappschuss gespeichert unter:</translation>
    </message>
</context>
<context>
    <name>LiveAlarms</name>
    <message>
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Alarm type</source>
        <translation>Alarmart</translation>
    </message>
    <message>
        <source>Device UUID</source>
        <translation>Geräte-UUID</translation>
    </message>
    <message>
        <source>Video block alarm</source>
        <translation>Alarm: Bild verdeckt</translation>
    </message>
    <message>
        <source>IO Alarm</source>
        <translation>E/A-Alarm</translation>
    </message>
    <message>
        <source>Motion Detection alarm</source>
        <translation>Alarm: Bewegung erkannt</translation>
    </message>
    <message>
        <source>Disarm</source>
        <translation>Alarm beendet</translation>
    </message>
</context>
<context>
    <name>QPtzCtrol</name>
    <message>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
</context>
<context>
    <name>QPtzFrame</name>
    <message>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Runter</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Links</translation>
    </message>
</context>
<context>
    <name>QVideoHand</name>
    <message>
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Alarm recording</source>
        <translation>Alarmaufnahme</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>Manual recording can not be executed , as there is an alarm vieo recording under going.</source>
        <translation>Eine manuelle Aufnahme ist nicht möglich, solange eine Alarmaufnahme läuft.</translation>
    </message>
</context>
<context>
    <name>QVideoOnly</name>
    <message>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Closed all</source>
        <translation>Alle schließen</translation>
    </message>
    <message>
        <source>Snapshot</source>
        <translation>Schnappschuss</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>Hight definition</source>
        <translation>Hohe Auflösung</translation>
    </message>
    <message>
        <source>Standard definition</source>
        <translation>Standardauflösung</translation>
    </message>
    <message>
        <source>Close the video</source>
        <translation>Video schließen</translation>
    </message>
    <message>
        <source>The client will run in the background because a alarm video is under recording.Are you sure you want to close?</source>
        <translation>Eine Alarmaufnahme läuft und wird im Hintergrund fortgesetzt. Wirklich schließen?</translation>
    </message>
    <message>
        <source>A running record will be stopped after closing the client. Are you sure to close it?</source>
        <translation>Eine laufende Aufnahme wird beim Schließen beendet. Wirklich schließen?</translation>
    </message>
    <message>
        <source>%1 running record will be stopped after closing. Are you sure to close it?</source>
        <translation>%1 laufende Aufnahme(n) werden beim Schließen beendet. Wirklich schließen?</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>The recording of %1 did not start: no disk is ticked with a share above 0 %, so nothing can be written (Config, Config Storage).</source>
        <translation>Die Aufnahme von %1 wurde nicht begonnen: Kein Laufwerk ist mit einem Anteil über 0 % angehakt, es kann nichts geschrieben werden (Einstellungen, Speicher).</translation>
    </message>
    <message>
        <source>%1 recordings stopped:</source>
        <translation>%1 Aufnahmen wurden beendet:</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: every record disk is full, and no older recording may be overwritten or removing them would not make room (Config, Config Storage).</source>
        <translation>Die Aufnahme von %1 wurde beendet: Alle Aufnahmelaufwerke sind voll, und ältere Aufnahmen dürfen nicht überschrieben werden oder ihr Löschen würde keinen Platz schaffen (Einstellungen, Speicher).</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the disk of the record folder %2 is full.</source>
        <translation>Die Aufnahme von %1 wurde beendet: Das Laufwerk des Aufnahmeordners %2 ist voll.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the record folder %2 was removed while it was recorded into. The folder was made again; start the recording again to go on.</source>
        <translation>Die Aufnahme von %1 wurde beendet: Der Aufnahmeordner %2 wurde während der Aufnahme entfernt. Der Ordner wurde wieder angelegt; starten Sie die Aufnahme erneut, um fortzufahren.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: its record file in %2 was deleted while it was written.</source>
        <translation>Die Aufnahme von %1 wurde beendet: Ihre Aufnahmedatei in %2 wurde während des Schreibens gelöscht.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: the record folder %2 cannot be made.</source>
        <translation>Die Aufnahme von %1 wurde beendet: Der Aufnahmeordner %2 kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>The recording of %1 stopped: its record file in %2 cannot be written. Check that the disk of that folder is there, has room and may be written to, then start the recording again.</source>
        <translation>Die Aufnahme von %1 wurde beendet: Ihre Aufnahmedatei in %2 kann nicht geschrieben werden. Prüfen Sie, ob der Datenträger dieses Ordners vorhanden ist, Platz hat und beschrieben werden darf, und starten Sie die Aufnahme dann neu.</translation>
    </message>
</context>
<context>
    <name>qmultivideo</name>
    <message>
        <source>Camera offline</source>
        <translation>Kamera offline</translation>
    </message>
</context>
<context>
    <name>realvideo</name>
    <message>
        <source>Frame</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Einblenden</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>quit_trip</source>
        <translation>Esc beendet die Vollbildanzeige</translation>
    </message>
    <message>
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message>
        <source>Preview(%1) failed !</source>
        <translation>Vorschau (%1) fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Password is error, please enter again!</source>
        <translation>Das Passwort ist falsch, bitte erneut eingeben!</translation>
    </message>
</context>
</TS>

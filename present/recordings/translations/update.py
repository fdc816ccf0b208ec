#!/usr/bin/env python3
"""Refreshes the recordings pages' translation sources and fills in the German texts.

Run from anywhere after changing interface texts:
    python3 present/recordings/translations/update.py
It runs lupdate over present/recordings (English and German .ts files) and
writes every German text of GERMAN below into recordings_de.ts. A text
without a German entry is reported and stays unfinished.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))

GERMAN = {
    # playback windows
    "Frame": "Rahmen",
    "Fast backward": "Langsamer",
    "Fast forward": "Schneller",
    "Stop": "Stopp",
    "Snapshot": "Schnappschuss",
    "Close": "Schließen",
    "Play": "Wiedergabe",
    "Pause": "Pause",
    "X%1": "X%1",
    "X1/%1": "X1/%1",
    "Snapshot saved to:": "Schnappschuss gespeichert unter:",
    "Failed to capture image,errorno:%1": "Schnappschuss fehlgeschlagen, Fehler: %1",
    # recordings page and search panel
    "Playback": "Wiedergabe",
    "Source:": "Quelle:",
    "Time:": "Zeit:",
    "Download": "Herunterladen",
    "Query": "Suchen",
    "Device Name:": "Gerätename:",
    "All Devices": "Alle Geräte",
    "No.": "Nr.",
    "Size(MB)": "Größe (MB)",
    "Video source": "Quelle",
    "File name": "Dateiname",
    "PC": "PC",
    "recording": "Aufnahme",
    "Still being recorded: %1 MB so far": "Wird noch aufgenommen: bisher %1 MB",
    "Camera": "Kamera",
    "Search Files": "Dateien suchen",
    "Start time can not later than the end of time!": "Die Startzeit darf nicht nach der Endzeit liegen!",
    "Recordings Management": "Aufnahmeverwaltung",
    "There is not a valid storage configuration file,please set it up in the configurations menu.":
        "Es gibt keine gültige Speichereinstellung. Bitte richten Sie sie in den Einstellungen ein.",
    "No information of records in the configuration file!": "Die Einstellungen nennen keinen Aufnahmeordner!",
    "Please select a device or check all of devices!": "Bitte wählen Sie ein Gerät oder alle Geräte!",
    "Device has no records !": "Das Gerät hat keine Aufnahmen!",
    "Camera %1 has no recordings from %2 to %3.": "Die Kamera %1 hat keine Aufnahmen zwischen %2 und %3.",
    "This PC has no recordings from %1 to %2.": "Dieser PC hat keine Aufnahmen zwischen %1 und %2.",
    "This PC has no recordings of %1 from %2 to %3.": "Dieser PC hat keine Aufnahmen der Kamera %1 zwischen %2 und %3.",
    "Please select a device!": "Bitte wählen Sie ein Gerät!",
    "Failed to query the recordings on the device video.": "Die Aufnahmen der Kamera konnten nicht abgefragt werden.",
    "Client": "Client",
    "Camera password not provided,please input.": "Kein Kamerapasswort gespeichert, bitte eingeben.",
    "Camera password is incorrect, please input the correct password":
        "Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein",
    # download dialog
    "Download Recordings": "Aufnahmen herunterladen",
    "Save to folder:": "Speichern im Ordner:",
    "Browse": "Wählen…",
    "Start": "Start",
    "Tick every recording": "Alle Aufnahmen ankreuzen",
    "Progress": "Fortschritt",
    "Choose a Target Directory": "Zielordner wählen",
    "Download failed, disk is full !": "Herunterladen fehlgeschlagen, der Datenträger ist voll!",
    "It is downloading, are you sure you want to close?":
        "Es wird heruntergeladen. Möchten Sie das Fenster wirklich schließen?",
    "Failed": "Fehlgeschlagen",
    "Not converted": "Nicht umgewandelt",
    "The recording could not be converted into an MP4 file. The downloaded data is kept in:\n%1":
        "Die Aufnahme konnte nicht in eine MP4-Datei umgewandelt werden. Die heruntergeladenen Daten liegen in:\n%1",
    "The file could not be made in the folder.": "Die Datei konnte im Ordner nicht angelegt werden.",
    "Stopping": "Wird angehalten",
    "Converting": "Wird umgewandelt",
    "Incomplete": "Unvollständig",
    "Stopped": "Angehalten",
    "Stopped before anything was received.": "Angehalten, bevor etwas empfangen wurde.",
    "Stopped at %1%. The part received is kept in:\n%2": "Bei %1% angehalten. Der empfangene Teil liegt in:\n%2",
    "No data": "Keine Daten",
    "The camera sent nothing for 10 seconds.": "Die Kamera hat 10 Sekunden lang nichts gesendet.",
    "The camera stopped sending at %1%. The part received is kept in:\n%2":
        "Die Kamera hat bei %1% aufgehört zu senden. Der empfangene Teil liegt in:\n%2",
    "The downloaded data could not be written to the disk.":
        "Die heruntergeladenen Daten konnten nicht auf den Datenträger geschrieben werden.",
    "The downloaded data could not be written to the disk. The part received is kept in:\n%1":
        "Die heruntergeladenen Daten konnten nicht auf den Datenträger geschrieben werden. "
        "Der empfangene Teil liegt in:\n%1",
    "The recording could not be converted into an MP4 file.":
        "Die Aufnahme konnte nicht in eine MP4-Datei umgewandelt werden.",
    "Downloaded to:\n%1": "Heruntergeladen nach:\n%1",
    "Interrupted downloads of an earlier run are being converted: %1":
        "Abgebrochene Downloads eines früheren Laufs werden umgewandelt: %1",
    "Interrupted downloads of an earlier run kept as partial files: %1":
        "Abgebrochene Downloads eines früheren Laufs als Teildateien behalten: %1",
    "downloaded data kept as well: %1": "heruntergeladene Daten ebenfalls behalten: %1",
    "Interrupted downloads of an earlier run not converted: %1":
        "Abgebrochene Downloads eines früheren Laufs nicht umgewandelt: %1",
    "downloaded data kept: %1": "heruntergeladene Daten behalten: %1",
    "Half-written files of an earlier run removed: %1": "Halb geschriebene Dateien eines früheren Laufs entfernt: %1",
    "half-written files removed: %1": "halb geschriebene Dateien entfernt: %1",
    "Incomplete: %1": "Unvollständig: %1",
    "Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:\n%3":
        "Nicht alles konnte umgewandelt werden: %1. Die MP4-Datei ist %2. Die heruntergeladenen Daten liegen in:\n%3",
    "%1 of %n picture(s)": ("%1 von %n Bild", "%1 von %n Bildern"),
    "%n byte(s)": ("%n Byte", "%n Bytes"),
    "%1 bytes": "%1 Bytes",
    "no sound (%1 s lost)": "kein Ton (%1 s verloren)",
    "%1 s of %2 s of sound lost": "%1 s von %2 s Ton verloren",
    "%n part(s) of the file not understood (%1)": ("%n Stelle der Datei nicht verstanden (%1)",
                                                    "%n Stellen der Datei nicht verstanden (%1)"),
    "the last picture is cut short": "das letzte Bild ist abgeschnitten",
    "the last sound chunk is cut short": "das letzte Tonstück ist abgeschnitten",
    "the file ends inside a chunk": "die Datei endet mitten in einem Stück",
    "the file could not be read to its end": "die Datei konnte nicht bis zum Ende gelesen werden",
    "the MP4 file could not take everything": "die MP4-Datei konnte nicht alles aufnehmen",
    "%n picture(s) before the first key frame cannot be shown":
        ("%n Bild vor dem ersten Schlüsselbild kann nicht gezeigt werden",
         "%n Bilder vor dem ersten Schlüsselbild können nicht gezeigt werden"),
    "Interrupted downloads of an earlier run converted: %1":
        "Abgebrochene Downloads eines früheren Laufs umgewandelt: %1",
    "Stopped at %1%": "Bei %1% angehalten",
    "The camera stopped sending at %1%": "Die Kamera hat bei %1% aufgehört zu senden",
    "Downloaded to %1": "Heruntergeladen nach %1",
    "kept: %1": "behalten: %1",
}


# English forms of the texts that depend on a count (singular, plural).
ENGLISH = {
    "%1 of %n picture(s)": ("%1 of %n picture", "%1 of %n pictures"),
    "%n byte(s)": ("%n byte", "%n bytes"),
    "%n part(s) of the file not understood (%1)": ("%n part of the file not understood (%1)",
                                                    "%n parts of the file not understood (%1)"),
    "%n picture(s) before the first key frame cannot be shown":
        ("%n picture before the first key frame cannot be shown",
         "%n pictures before the first key frame cannot be shown"),
}


def fill(path, table, only_listed=False):
    tree = ET.parse(path)
    missing = []
    for message in tree.getroot().iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        if translation is None:
            translation = ET.SubElement(message, "translation")
        if table is None:
            continue
        if source in table:
            value = table[source]
            if message.get("numerus") == "yes":
                forms = value if isinstance(value, tuple) else (value, value)
                for child in list(translation):
                    translation.remove(child)
                translation.text = None
                for form in forms:
                    ET.SubElement(translation, "numerusform").text = form
            else:
                translation.text = value
            translation.attrib.pop("type", None)
        elif not only_listed:
            missing.append(source)
    tree.write(path, encoding="utf-8", xml_declaration=True)
    return missing


def main():
    folder = os.path.dirname(HERE)
    en = os.path.join(HERE, "recordings_en.ts")
    de = os.path.join(HERE, "recordings_de.ts")
    subprocess.run(["lupdate", "-silent", "-no-obsolete", folder, "-ts", en, de], check=True)
    fill(en, ENGLISH, only_listed=True)
    missing = fill(de, GERMAN)
    # Back into the layout the Qt tools write.
    for path in (en, de):
        subprocess.run(["lconvert", "-i", path, "-o", path], check=True)
    for m in missing:
        print("no German text for: %r" % m, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

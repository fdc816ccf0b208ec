#!/usr/bin/env python3
"""Refreshes the settings dialog's translation sources and fills in the German texts.

Run from anywhere after changing interface texts:
    python3 present/config/translations/update.py
It runs lupdate over present/config (English and German .ts files) and
writes every German text of GERMAN below into config_de.ts. A text without a
German entry is reported and stays unfinished.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))

GERMAN = {
    # the dialog
    "Config Management": "Einstellungen",
    "Close": "Schließen",
    "User Manager": "Benutzer",
    "Config Storage": "Speicher",
    "Log Manager": "Protokoll",
    "Remove device:": "Gerät entfernt:",
    # the user page
    "Frame": "Rahmen",
    "The device name...": "Der Gerätename...",
    "User Name:": "Benutzername:",
    "Old Password:": "Altes Passwort:",
    "New Password:": "Neues Passwort:",
    "Confirm:": "Bestätigen:",
    "Confirm": "Bestätigen",
    "The original password...": "Das bisherige Passwort...",
    "The new password consists of 1-31 characters (0-9,a-z,A-Z); \nSpecial characters are not allowed.":
        "Das neue Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z); \nSonderzeichen sind nicht erlaubt.",
    "The confirm password is not identical as the new password.":
        "Die Bestätigung stimmt nicht mit dem neuen Passwort überein.",
    "Change Password": "Passwort ändern",
    "User name cannot be empty!": "Der Benutzername darf nicht leer sein!",
    "The old password cannot be empty!": "Das alte Passwort darf nicht leer sein!",
    "The new password cannot be empty!": "Das neue Passwort darf nicht leer sein!",
    "New password can not be same with old password!":
        "Das neue Passwort darf nicht gleich dem alten Passwort sein!",
    "The confirm password cannot be empty!": "Die Bestätigung darf nicht leer sein!",
    "The confirm password is not identical as the new password. Please check.":
        "Die Bestätigung stimmt nicht mit dem neuen Passwort überein. Bitte prüfen Sie sie.",
    "The password was changed.": "Das Passwort wurde geändert.",
    "User name does not exist!": "Diesen Benutzer gibt es nicht!",
    "The orignal password incorrect.Please provide correct password.":
        "Das alte Passwort ist falsch. Bitte geben Sie das richtige Passwort ein.",
    "Unknown error!": "Unbekannter Fehler!",
    # the storage page
    "Snapshot save to": "Schnappschüsse speichern in",
    "Browse": "Durchsuchen",
    "Storage Settings": "Speichereinstellungen",
    "set save path name:": "Name des Aufnahmeordners:",
    "over write the disk when it is full.": "Älteste Aufnahmen überschreiben, wenn der Speicher voll ist.",
    "Save": "Speichern",
    " Local disk)": " Lokal)",
    " Removable disk)": " Wechseldatenträger)",
    " Unknown type)": " Unbekannt)",
    "Failed to open the storage configuration file!":
        "Die Speichereinstellungen konnten nicht gespeichert werden!",
    "Save storage set successfully. It will take effect from next recording starts.":
        "Die Speichereinstellungen wurden gespeichert. Sie gelten ab der nächsten Aufnahme.",
    "The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can be recorded until a disk is ticked.":
        "Die Speichereinstellungen wurden gespeichert, aber kein Laufwerk ist mit einem Anteil über 0 % angehakt: "
        "Es kann nichts aufgenommen werden, bis ein Laufwerk angehakt ist.",
    "Select the folder": "Ordner wählen",
    "Looking for disks...": "Die Datenträger werden gesucht...",
    "No disk was found that recordings can be saved on.":
        "Kein Datenträger gefunden, auf dem Aufnahmen gespeichert werden können.",
    # the log page
    "Time": "Zeit",
    "User": "Benutzer",
    "Content": "Inhalt",
    # The data folder's stores and remembered logins.
    'The user store users.db cannot be written (it is read-only or damaged): the password was not changed.':
        'Die Benutzerdatenbank users.db kann nicht geschrieben werden (sie ist schreibgeschützt oder beschädigt): Das Passwort wurde nicht geändert.',
    "The old password holds %1, which no password may hold: a password consists of 1-31 characters (0-9,a-z,A-Z). Nothing was changed.":
        "Das alte Passwort enthält %1, was kein Passwort enthalten darf: Ein Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z). Es wurde nichts geändert.",
    "The new password holds %1, which is not allowed: a password consists of 1-31 characters (0-9,a-z,A-Z); special characters and spaces are not allowed. The password was not changed.":
        "Das neue Passwort enthält %1, was nicht erlaubt ist: Ein Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z); Sonderzeichen und Leerzeichen sind nicht erlaubt. Das Passwort wurde nicht geändert.",
}


# English texts that differ from the texts in the code (the code keeps the
# texts as the program has always shown them; the English file mends them).
ENGLISH = {
    "over write the disk when it is full.": "Overwrite the oldest recordings when the disk is full.",
    "Snapshot save to": "Save snapshots to:",
    "set save path name:": "Record folder name:",
    "Save storage set successfully. It will take effect from next recording starts.":
        "The storage settings were saved. They apply from the next recording on.",
    "The orignal password incorrect.Please provide correct password.":
        "The old password is not correct. Please enter the correct one.",
    "The confirm password is not identical as the new password. Please check.":
        "The confirmation differs from the new password. Please check it.",
    "The confirm password is not identical as the new password.": "Type the new password once more.",
}


def fill(path, table, report=True):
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
            translation.text = table[source]
            translation.attrib.pop("type", None)
        elif report:
            missing.append(source)
    tree.write(path, encoding="utf-8", xml_declaration=True)
    return missing


def main():
    config = os.path.dirname(HERE)
    en = os.path.join(HERE, "config_en.ts")
    de = os.path.join(HERE, "config_de.ts")
    sources = [os.path.join(config, f) for f in sorted(os.listdir(config))
               if f.endswith((".cpp", ".h", ".ui"))]
    subprocess.run(["lupdate", "-silent", "-no-obsolete", *sources, "-ts", en, de], check=True)
    fill(en, ENGLISH, report=False)
    missing = fill(de, GERMAN)
    for m in missing:
        print("no German text for: %r" % m, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

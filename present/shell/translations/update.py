#!/usr/bin/env python3
"""Refreshes the shell's translation sources and fills in the German texts.

Run from anywhere after changing interface texts:
    python3 present/shell/translations/update.py
It runs lupdate over present/shell (English and German .ts files) and writes
every German text of GERMAN below into shell_de.ts. A text without a German
entry is reported and stays unfinished.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))

GERMAN = {
    "Sound: off, no sound device could be opened": "Ton: aus, kein Tonausgabegerät ließ sich öffnen",
    "Yes": "Ja",
    "Camera %1 is coming up: its connection is still being checked. Its live view starts as soon as it is online.":
        "Die Kamera %1 wird gerade verbunden: ihre Verbindung wird noch geprüft. Ihr Livebild startet, sobald sie "
        "online ist.",
    "The P2P connection could not be started on this computer (Velko.log in the log folder says why).":
        "Die P2P-Verbindung konnte auf diesem Computer nicht gestartet werden (Velko.log im Protokollordner nennt "
        "den Grund).",
    "No": "Nein",
    "OK": "OK",
    "About": "Info",
    "Close": "Schließen",
    "Name:": "Name:",
    "Version:": "Version:",
    "VelkoPC Login": "VelkoPC Anmeldung",
    "Username": "Benutzername",
    "Password": "Passwort",
    "Remember Password": "Passwort merken",
    "Help": "Hilfe",
    "Settings": "Einstellungen",
    "Language:": "Sprache:",
    "Local IP:": "Lokale IP:",
    "Login": "Anmelden",
    "Cancel": "Abbrechen",
    "User name can not be empty!": "Der Benutzername darf nicht leer sein!",
    "User name is too long!": "Der Benutzername ist zu lang!",
    "Password can not be empty!": "Das Passwort darf nicht leer sein!",
    "Can't get local ip, exit!": "Keine lokale IP-Adresse gefunden, das Programm wird beendet!",
    "Username does not exist!": "Diesen Benutzer gibt es nicht!",
    "Password incorrect, please have a check and try again.":
        "Das Passwort ist falsch. Bitte prüfen Sie es und versuchen Sie es erneut.",
    "Unknown error!": "Unbekannter Fehler!",
    "Login Password Instruction:\n": "Hinweise zum Anmeldepasswort:\n",
    "1. Initial login username: ": "1. Anfänglicher Benutzername: ",
    "2. Initial login password: the start command scripts/run.sh prints it at the first start (see README.md)\n":
        "2. Anfängliches Passwort: Der Startbefehl scripts/run.sh gibt es beim ersten Start aus (siehe README.md)\n",
    "3. Change the login password later in the program: Config -> User Manager\n":
        "3. Ändern Sie das Anmeldepasswort später im Programm: Einstellungen -> Benutzer\n",
    "4. If you forget the login password, end VelkoPC, move the file users.db out of the data folder %1 and start "
    "VelkoPC again: it makes the initial account again (the other accounts are then gone)":
        "4. Falls Sie das Anmeldepasswort vergessen: Beenden Sie VelkoPC, verschieben Sie die Datei users.db aus dem "
        "Datenordner %1 und starten Sie VelkoPC neu. Es legt das anfängliche Konto wieder an (die anderen Konten "
        "sind dann fort).",
    "Notice": "Hinweis",
    "Settings": "Einstellungen",
    "The settings file %1 cannot be read or written. The program runs with new settings that are not kept.":
        "Die Einstellungsdatei %1 kann nicht gelesen oder geschrieben werden. Das Programm läuft mit neuen "
        "Einstellungen, die nicht gespeichert werden.",
    "VelkoPC is already running for the data folder %1.": "VelkoPC läuft schon für den Datenordner %1.",
    "The settings file was damaged. It was kept as %1 and new settings were made; camera passwords must be "
    "entered again.":
        "Die Einstellungsdatei war beschädigt. Sie wurde als %1 aufbewahrt und neue Einstellungen wurden "
        "angelegt; die Kamerapasswörter müssen neu eingegeben werden.",
    "VelkoPC": "VelkoPC",
    "Preview": "Live",
    "Recordings and Playback": "Aufnahmen und Wiedergabe",
    "Playback": "Wiedergabe",
    "Alarm Log": "Alarmprotokoll",
    "Config": "Einstellungen",
    "Add device": "Gerät hinzufügen",
    "Mute All": "Alle stummschalten",
    "Unmute All": "Ton wieder einschalten",
    "4": "4", "8": "8", "16": "16", "25": "25", "<<": "<<", ">>": ">>",
    "4 Video Windows": "4 Videofenster",
    "8 Video Windows": "8 Videofenster",
    "16 Video Windows": "16 Videofenster",
    "25 Video Windows": "25 Videofenster",
    "Fullscreen": "Vollbild",
    "Previous Group": "Vorherige Gruppe",
    "Next Group": "Nächste Gruppe",
    "Minimize": "Minimieren",
    "Restore Down": "Verkleinern",
    "Maximize": "Maximieren",
    "User login": "Benutzer angemeldet",
    "User exit": "Benutzer abgemeldet",
    "Connect": "Verbinden",
    "Connect all": "Alle verbinden",
    "Delete": "Löschen",
    "Device List": "Geräteliste",
    "Cameras: %1 online of %2": "Kameras: %1 von %2 online",
    "User: %1": "Benutzer: %1",
    "PC Client": "VelkoPC",
    "Are you sure to close the client?": "Möchten Sie das Programm wirklich beenden?",
    "The camera's live view could not be started.": "Das Livebild der Kamera konnte nicht gestartet werden.",
    "Device Management": "Geräteverwaltung",
    "The current device is under previewing or recording playing back. Pls stop that before removing it.":
        "Das Gerät wird gerade live angezeigt oder wiedergegeben. Bitte beenden Sie das, bevor Sie es entfernen.",
    "Setup Device": "Gerät einrichten",
    "Device is offline !": "Das Gerät ist offline!",
    "Live view": "Livebild",
    "Device:": "Gerät:",
    " Online": " online",
    " Offline": " offline",
    "Pls provide the camera password before visiting it": "Bitte geben Sie zuerst das Kamerapasswort ein",
    "Preview (%1) failed !": "Livebild von %1 fehlgeschlagen!",
    "ID:": "ID:",
    "Password:": "Passwort:",
    "Confirm": "Bestätigen",
    "Property": "Eigenschaften",
    "Please input password.": "Bitte geben Sie das Passwort ein.",
    "Default device ID can be found on the back of the camera":
        "Die Geräte-ID steht auf der Rückseite der Kamera",
    "Name the camera": "Name der Kamera",
    "Default device password can be found on the back of the camera":
        "Das voreingestellte Passwort steht auf der Rückseite der Kamera",
    "The device list could not be stored. The change holds until the program ends and is stored with the next "
    "change.":
        "Die Geräteliste konnte nicht gespeichert werden. Die Änderung gilt bis zum Programmende und wird mit der "
        "nächsten Änderung gespeichert.",
    "Add Camera": "Kamera hinzufügen",
    "No new camera was found on the network.": "Im Netzwerk wurde keine neue Kamera gefunden.",
    "Check all": "Alle auswählen",
    "Add Device Manually": "Gerät manuell hinzufügen",
    "Add": "Hinzufügen",
    "Exit": "Schließen",
    "Camera ID": "Kamera-ID",
    "IP": "IP",
    "ONVIF URL": "ONVIF-Adresse",
    "Add Device": "Gerät hinzufügen",
    "Please select one or more devices to add!": "Bitte wählen Sie mindestens ein Gerät aus!",
    "Adding the checked cameras ...": "Die ausgewählten Kameras werden hinzugefügt ...",
    "Failed to add device,id:[%1]": "Das Gerät [%1] konnte nicht hinzugefügt werden.",
    "Device [%1] has been added, the name is [%2].": "Das Gerät [%1] ist bereits vorhanden, sein Name ist [%2].",
    "Add device:": "Gerät hinzugefügt:",
    "Add device completed": "Geräte hinzugefügt.",
    "Failed to add device (%1)": "Das Gerät (%1) konnte nicht hinzugefügt werden.",
    "Manual": "Manuell hinzufügen",
    "You can find Camera ID on the back of the camera.It is like A0000188.":
        "Die Kamera-ID steht auf der Rückseite der Kamera, zum Beispiel A000188.",
    "Camera Name": "Kameraname",
    "Name the Camera...": "Name der Kamera ...",
    "Camera Password": "Kamerapasswort",
    "You can find the default password on the back of the camera.":
        "Das voreingestellte Passwort steht auf der Rückseite der Kamera.",
    "ID can not be empty!": "Die ID darf nicht leer sein!",
    "ID is not correct !": "Die ID ist nicht korrekt!",
    "Device[%1] has been added, check [%2].": "Das Gerät [%1] ist bereits vorhanden, siehe [%2].",
    "Please inupt Name.": "Bitte geben Sie einen Namen ein.",
    "The password is too long.": "Das Passwort ist zu lang.",
    "Looking for camera %1 ...": "Kamera %1 wird gesucht ...",
    "Unable to connect server (ID:%1) (errorno:%2)!":
        "Keine Verbindung zum Server (ID: %1) (Fehler %2)!",
    "Unable to connect device(%1) (errorno:%2)!": "Keine Verbindung zum Gerät %1 (Fehler %2)!",
    "Camera %1 is checking the password ...": "Kamera %1 prüft das Passwort ...",
    "Password incorrect!": "Das Passwort ist falsch!",
    "Manually add device(%1) successfully!": "Das Gerät %1 wurde hinzugefügt.",
    "Camera %1 did not answer the password check. Please make sure it is online and try again.":
        "Kamera %1 hat auf die Passwortprüfung nicht geantwortet. Bitte prüfen Sie, ob sie online ist, und "
        "versuchen Sie es erneut.",
    "Frame": "Rahmen",
    "Device ID:": "Geräte-ID:",
    "Device Name:": "Gerätename:",
    "Device Password:": "Gerätepasswort:",
    "Name must be less than 32": "Der Name hat höchstens 31 Zeichen",
    "The new password consists of 6-30 characters (0-9,a-z,A-Z); \nSpecial characters are not allowed.\nThe password must not begin with \"0\".":
        "Das neue Passwort hat 6 bis 30 Zeichen (0-9, a-z, A-Z);\nSonderzeichen sind nicht erlaubt.\nEs darf nicht mit \"0\" beginnen.",
    "The new password consists of 6-30 characters (0-9,a-z,A-Z);\nSpecial characters are not allowed.\nThe password must not begin with \"0\".":
        "Das neue Passwort hat 6 bis 30 Zeichen (0-9, a-z, A-Z);\nSonderzeichen sind nicht erlaubt.\nEs darf nicht mit \"0\" beginnen.",
    "Name can not be empty!": "Der Name darf nicht leer sein!",
    "Rename:": "Umbenannt:",
    "Modify successful !": "Die Änderung wurde gespeichert.",
    "The device name...": "Der Name des Geräts ...",
    "The original password...": "Das bisherige Passwort ...",
    "The confirm password must be the same with the new password. ":
        "Die Bestätigung muss dem neuen Passwort gleichen.",
    "Old Password:": "Altes Passwort:",
    "New Password:": "Neues Passwort:",
    "Confirm:": "Bestätigung:",
    "Old password can not be empty!": "Das alte Passwort darf nicht leer sein!",
    "New password can not be empty!": "Das neue Passwort darf nicht leer sein!",
    "New password can not be same with old password!": "Das neue Passwort muss sich vom alten unterscheiden!",
    "New password must consists of 6-30 characters!": "Das neue Passwort muss 6 bis 30 Zeichen haben!",
    "New password must not begin with '0' !": "Das neue Passwort darf nicht mit \"0\" beginnen!",
    "Confirm password can not be empty!": "Die Bestätigung darf nicht leer sein!",
    "New password can be same with confirm password!": "Das neue Passwort und die Bestätigung stimmen nicht überein!",
    "Sending the new password to camera %1 ...": "Das neue Passwort wird an Kamera %1 gesendet ...",
    "The new password could not be sent to the camera (error %1).":
        "Das neue Passwort konnte nicht an die Kamera gesendet werden (Fehler %1).",
    "Waiting for camera %1 to take the new password ...": "Kamera %1 übernimmt das neue Passwort ...",
    "Change device [%1] Password failed, Please enter the correct old password !":
        "Das Passwort von Gerät [%1] wurde nicht geändert. Bitte geben Sie das richtige alte Passwort ein!",
    "Change Password:": "Passwort geändert:",
    "Camera %1 did not answer the password change in time. The stored password was not changed.":
        "Kamera %1 hat auf die Passwortänderung nicht rechtzeitig geantwortet. Das gespeicherte Passwort "
        "bleibt unverändert.",
    "Camera Editor": "Kamera bearbeiten",
    "Change password": "Passwort ändern",
    "Alarm Log": "Alarmprotokoll",
    "Time Range:": "Zeitraum:",
    "Search": "Suchen",
    "Searched": "Suchen",
    "No.": "Nr.",
    "Device ID": "Geräte-ID",
    "Time": "Zeit",
    "Alarm Type": "Alarmart",
    "External sensor alarm": "Alarm des externen Sensors",
    "Motion detect alarm": "Bewegungsalarm",
    "IO Alarm": "E/A-Alarm",
    "Video block alarm": "Sabotagealarm (Bild verdeckt)",
    "Human detect alarm": "Personenerkennung",
    "Motion detect alarm (backup detector)": "Bewegungsalarm (Ersatzdetektor)",
    "IP camera client": "IP-Kamera-Client",
    "Other alarm": "Sonstiger Alarm",
    "Start time can not later than the end of time!": "Der Beginn darf nicht nach dem Ende liegen!",
    "Search time can not longer than 7 days!": "Der Zeitraum darf höchstens 7 Tage zurückreichen!",
    "Please select a device!": "Bitte wählen Sie ein Gerät aus!",
    "Failed to query the alarm log on the device video.": "Das Alarmprotokoll des Geräts konnte nicht abgefragt werden.",
    "Camera password not provided,please input.": "Das Kamerapasswort fehlt, bitte geben Sie es ein.",
    "Asking camera %1 for its alarm log ...": "Das Alarmprotokoll von Kamera %1 wird abgefragt ...",
    "Waiting for the alarm log of camera %1 ...": "Warten auf das Alarmprotokoll von Kamera %1 ...",
    "Camera password is incorrect, please input the correct password":
        "Das Kamerapasswort ist falsch, bitte geben Sie das richtige Passwort ein",
    "Camera %1 did not answer the alarm log query in time.":
        "Kamera %1 hat auf die Abfrage des Alarmprotokolls nicht rechtzeitig geantwortet.",
    "The alarm log of camera %1 may be incomplete: the camera stopped answering.":
        "Das Alarmprotokoll von Kamera %1 ist womöglich unvollständig: Die Kamera antwortet nicht mehr.",
    "Device has no alarm log !": "Das Gerät hat keine Alarme in diesem Zeitraum.",
    "ONVIF cameras are not listed: they keep no alarm log here.":
        "ONVIF-Kameras stehen nicht in der Liste: Sie führen hier kein Alarmprotokoll.",
    "Only P2P cameras keep an alarm log that can be read here. ONVIF cameras show their alarms in the alarm table of the Preview page.":
        "Nur P2P-Kameras führen ein Alarmprotokoll, das sich hier lesen lässt. ONVIF-Kameras zeigen ihre Alarme in der Alarmtabelle der Seite \"Live\".",
    # The data folder's stores and remembered logins.
    'The remembered login has ended: the password was changed or the user store was made anew. Please enter the password.':
        'Die gemerkte Anmeldung ist abgelaufen: Das Passwort wurde geändert oder die Benutzerdatenbank wurde neu angelegt. Bitte geben Sie das Passwort ein.',
    'The user store users.db cannot be used, so nobody can log in. The log (log/Velko.log) says why.':
        'Die Benutzerdatenbank users.db kann nicht verwendet werden, daher kann sich niemand anmelden. Das Protokoll (log/Velko.log) nennt den Grund.',
    'The settings file velko.ini was missing, so new settings were made. The platform account and the other settings must be set again, and stored camera passwords must be entered again (putting the old velko.ini back opens them again).':
        'Die Einstellungsdatei velko.ini fehlte, daher wurden neue Einstellungen angelegt. Das Plattformkonto und die übrigen Einstellungen müssen neu gesetzt und gespeicherte Kamerapasswörter neu eingegeben werden (wird die alte velko.ini zurückgelegt, lassen sie sich wieder öffnen).',
    'The settings file velko.ini was damaged. It was kept as %1 and new settings were made. The platform account and the other settings must be set again, and camera passwords stored under the old settings must be entered again (putting the old file back as velko.ini opens them again).':
        'Die Einstellungsdatei velko.ini war beschädigt. Sie wurde als %1 aufbewahrt und neue Einstellungen wurden angelegt. Das Plattformkonto und die übrigen Einstellungen müssen neu gesetzt und die unter den alten Einstellungen gespeicherten Kamerapasswörter neu eingegeben werden (wird die alte Datei als velko.ini zurückgelegt, lassen sie sich wieder öffnen).',
    'The settings file velko.ini is read-only: its settings are used, but changes to them are not kept.':
        'Die Einstellungsdatei velko.ini ist schreibgeschützt: Ihre Einstellungen werden verwendet, Änderungen aber nicht gespeichert.',
    'The settings file velko.ini was damaged. It was kept as %1, but new settings cannot be written: they hold for this run only.':
        'Die Einstellungsdatei velko.ini war beschädigt. Sie wurde als %1 aufbewahrt, aber neue Einstellungen können nicht geschrieben werden: Sie gelten nur bis zum Programmende.',
    'It now has the initial account "%1" with its initial password (see Help on the login dialog).':
        'Sie enthält jetzt das anfängliche Konto „%1“ mit seinem anfänglichen Passwort (siehe Hilfe im Anmeldedialog).',
    'The user store users.db was missing, so a new one was made.':
        'Die Benutzerdatenbank users.db fehlte, daher wurde eine neue angelegt.',
    'The user store users.db was empty, so a new one was made.':
        'Die Benutzerdatenbank users.db war leer, daher wurde eine neue angelegt.',
    'The user store users.db was damaged. It was kept as %1 and a new one was made.':
        'Die Benutzerdatenbank users.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue wurde angelegt.',
    'Accounts that could still be read from it: %1.':
        'Daraus noch lesbare Konten: %1.',
    'Remembered logins have ended.':
        'Gemerkte Anmeldungen sind abgelaufen.',
    'The user store users.db is read-only: logging in works, but password changes and remembered logins are not kept.':
        'Die Benutzerdatenbank users.db ist schreibgeschützt: Die Anmeldung funktioniert, aber Passwortänderungen und gemerkte Anmeldungen werden nicht gespeichert.',
    'The user store users.db cannot be opened or made, so nobody can log in. The log (log/Velko.log) says why.':
        'Die Benutzerdatenbank users.db kann weder geöffnet noch angelegt werden, daher kann sich niemand anmelden. Das Protokoll (log/Velko.log) nennt den Grund.',
    'The list of users remembered on this computer, localusr.db, was missing: remembered logins and languages start anew.':
        'Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, fehlte: Gemerkte Anmeldungen und Sprachen beginnen neu.',
    'The list of users remembered on this computer, localusr.db, was damaged. It was kept as %1 and a new one was made with the users that could still be read from it: %2.':
        'Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit den noch lesbaren Benutzern angelegt: %2.',
    'The list of users remembered on this computer, localusr.db, is read-only: remembered logins and languages are not updated.':
        'Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, ist schreibgeschützt: Gemerkte Anmeldungen und Sprachen werden nicht aktualisiert.',
    'The list of users remembered on this computer, localusr.db, can be neither read nor made: no login is remembered.':
        'Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, kann weder gelesen noch angelegt werden: Keine Anmeldung wird gemerkt.',
    'The camera list and operation log norvik.db was missing, so a new one was made: the camera list starts empty.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db fehlte, daher wurde eine neue angelegt: Die Kameraliste beginnt leer.',
    'The camera list and operation log norvik.db was empty, so a new one was made: the camera list starts empty.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db war leer, daher wurde eine neue angelegt: Die Kameraliste beginnt leer.',
    'The camera list and operation log norvik.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: %2 cameras and %3 operation log entries.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit dem noch Lesbaren angelegt: %2 Kameras und %3 Einträge des Betriebsprotokolls.',
    'The camera list and operation log norvik.db is read-only: the cameras are shown, but changes to the camera list and new operation log entries are not kept.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db ist schreibgeschützt: Die Kameras werden angezeigt, aber Änderungen der Kameraliste und neue Einträge des Betriebsprotokolls werden nicht gespeichert.',
    'The camera list and operation log norvik.db cannot be opened or made: cameras added now are not kept. The log (log/Velko.log) says why.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db kann weder geöffnet noch angelegt werden: Jetzt hinzugefügte Kameras werden nicht gespeichert. Das Protokoll (log/Velko.log) nennt den Grund.',
    'The record settings file storage.db was damaged. It was kept as %1 and a new one was made with what could still be read from it: the record and snapshot folders and %2 record disk settings. Please check them (Config, Config Storage).':
        'Die Datei der Aufnahmeeinstellungen storage.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue mit dem noch Lesbaren angelegt: die Aufnahme- und Schnappschussordner und %2 Einstellungen von Aufnahmelaufwerken. Bitte prüfen Sie sie (Einstellungen, Speicher).',
    'The record settings file storage.db was damaged. It was kept as %1 and a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).':
        'Die Datei der Aufnahmeeinstellungen storage.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue angelegt: Aufnahme- und Schnappschussordner und Aufnahmelaufwerke stehen wieder auf ihren Voreinstellungen. Bitte prüfen Sie sie (Einstellungen, Speicher).',
    'The record settings file storage.db is read-only: its settings are used, but changes to them are not kept.':
        'Die Datei der Aufnahmeeinstellungen storage.db ist schreibgeschützt: Ihre Einstellungen werden verwendet, aber Änderungen daran werden nicht gespeichert.',
    'The record settings file storage.db can be neither read nor kept aside: the default record settings hold for this run. The log (log/Velko.log) says why.':
        'Die Datei der Aufnahmeeinstellungen storage.db kann weder gelesen noch beiseitegelegt werden: Für diesen Lauf gelten die voreingestellten Aufnahmeeinstellungen. Das Protokoll (log/Velko.log) nennt den Grund.',
    'The stored passwords of these cameras cannot be opened with the current settings (velko.ini) and must be entered again: %1. Until a new password is entered, the stored one is kept as it is.':
        'Die gespeicherten Passwörter dieser Kameras lassen sich mit den aktuellen Einstellungen (velko.ini) nicht öffnen und müssen neu eingegeben werden: %1. Bis ein neues Passwort eingegeben wird, bleibt das gespeicherte unverändert erhalten.',
    'No P2P platform account is set: cameras added by ID stay offline until Platform/account and Platform/password are set in velko.ini (see the README).':
        'Es ist kein P2P-Plattformkonto eingestellt: Per ID hinzugefügte Kameras bleiben offline, bis Platform/account und Platform/password in velko.ini gesetzt sind (siehe README).',
    # Stores that are there but cannot be opened; the download folder's store; the identity file.
    'The user store users.db cannot be used (%1), so nobody can log in.':
        'Die Benutzerdatenbank users.db kann nicht verwendet werden (%1), daher kann sich niemand anmelden.',
    'The settings file %1 cannot be opened (%2). It was left as it is, and the program runs without its settings: the platform account is not set, camera passwords stored under it cannot be opened, and changes of the settings are not kept. Check the file\'s owner and rights, then start VelkoPC again.':
        'Die Einstellungsdatei %1 kann nicht geöffnet werden (%2). Sie wurde unverändert gelassen, und das Programm läuft ohne ihre Einstellungen: Das Plattformkonto ist nicht gesetzt, darunter gespeicherte Kamerapasswörter lassen sich nicht öffnen, und Änderungen der Einstellungen werden nicht gespeichert. Prüfen Sie Eigentümer und Rechte der Datei und starten Sie VelkoPC dann neu.',
    'The settings file velko.ini holds text that would not be kept as it is (%1): bytes that are not UTF-8, or characters such as emoji. Its settings are used as far as they can be read, but the file is not changed: changes of the settings are not kept until that text is mended.':
        'Die Einstellungsdatei velko.ini enthält Text, der nicht unverändert gespeichert werden könnte (%1): Bytes, die kein UTF-8 sind, oder Zeichen wie Emoji. Ihre Einstellungen werden verwendet, soweit sie sich lesen lassen, aber die Datei wird nicht geändert: Änderungen der Einstellungen werden erst gespeichert, wenn dieser Text berichtigt ist.',
    'The user store users.db cannot be opened (%1). It was left as it is, so nobody can log in until it can be opened again.':
        'Die Benutzerdatenbank users.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen, daher kann sich niemand anmelden, bis sie sich wieder öffnen lässt.',
    'The list of users remembered on this computer, localusr.db, cannot be opened (%1). It was left as it is: no login is remembered this time, and none is kept.':
        'Die Liste der auf diesem Computer gemerkten Benutzer, localusr.db, kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Diesmal wird keine Anmeldung gemerkt, und keine gespeichert.',
    'The camera list and operation log norvik.db cannot be opened (%1). It was left as it is: the camera list starts empty, and cameras added now are not kept.':
        'Die Datei der Kameraliste und des Betriebsprotokolls norvik.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Die Kameraliste beginnt leer, und jetzt hinzugefügte Kameras werden nicht gespeichert.',
    'The record settings file storage.db cannot be opened (%1). It was left as it is: the default record settings hold for this run, and changes to them are not kept.':
        'Die Datei der Aufnahmeeinstellungen storage.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Für diesen Lauf gelten die voreingestellten Aufnahmeeinstellungen, und Änderungen daran werden nicht gespeichert.',
    'The download folder file download.db was missing, so a new one was made: recordings are downloaded into %1 until another folder is chosen.':
        'Die Datei des Download-Ordners download.db fehlte, daher wurde eine neue angelegt: Aufnahmen werden nach %1 heruntergeladen, bis ein anderer Ordner gewählt wird.',
    'The download folder file download.db was empty, so a new one was made: recordings are downloaded into %1 until another folder is chosen.':
        'Die Datei des Download-Ordners download.db war leer, daher wurde eine neue angelegt: Aufnahmen werden nach %1 heruntergeladen, bis ein anderer Ordner gewählt wird.',
    'The download folder file download.db was damaged. It was kept as %1 and a new one was made: recordings are downloaded into %2 until another folder is chosen.':
        'Die Datei des Download-Ordners download.db war beschädigt. Sie wurde als %1 aufbewahrt und eine neue angelegt: Aufnahmen werden nach %2 heruntergeladen, bis ein anderer Ordner gewählt wird.',
    'The download folder file download.db is read-only: recordings are downloaded into %1, and another folder chosen is not kept.':
        'Die Datei des Download-Ordners download.db ist schreibgeschützt: Aufnahmen werden nach %1 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.',
    'The download folder file download.db cannot be opened (%1). It was left as it is: recordings are downloaded into %2, and another folder chosen is not kept.':
        'Die Datei des Download-Ordners download.db kann nicht geöffnet werden (%1). Sie wurde unverändert gelassen: Aufnahmen werden nach %2 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.',
    'The download folder file download.db cannot be used (%1): recordings are downloaded into %2, and another folder chosen is not kept.':
        'Die Datei des Download-Ordners download.db kann nicht verwendet werden (%1): Aufnahmen werden nach %2 heruntergeladen, und ein anderer gewählter Ordner wird nicht gespeichert.',
    'The P2P identity file license.dat cannot be used: %1. It was left as it is; the platform\'s server list is not kept, so each start asks the default platform server.':
        'Die P2P-Identitätsdatei license.dat kann nicht verwendet werden: %1. Sie wurde unverändert gelassen; die Serverliste der Plattform wird nicht gespeichert, daher fragt jeder Start den voreingestellten Plattformserver.',
    'The stored passwords of these cameras cannot be opened while the settings file velko.ini cannot be opened: %1. They are kept as they are; once velko.ini can be read again they open again.':
        'Die gespeicherten Passwörter dieser Kameras lassen sich nicht öffnen, solange die Einstellungsdatei velko.ini nicht geöffnet werden kann: %1. Sie bleiben unverändert erhalten und lassen sich wieder öffnen, sobald velko.ini wieder lesbar ist.',
    'Stored data':
        'Gespeicherte Daten',
    'P2P platform':
        'P2P-Plattform',
    'P2P: no platform account set (velko.ini)':
        'P2P: kein Plattformkonto eingestellt (velko.ini)',
    "Camera %1 is offline. It can be watched once it is online again.":
        "Kamera %1 ist offline. Sie kann angesehen werden, sobald sie wieder online ist.",
    "Camera ID:": "Kamera-ID:",
    "Device %1 was added.": "Das Gerät %1 wurde hinzugefügt.",
    "The camera did not answer in time.": "Die Kamera hat nicht rechtzeitig geantwortet.",
    "The camera demands a login: allow ONVIF access without a login on the camera.":
        "Die Kamera verlangt eine Anmeldung: Erlauben Sie an der Kamera den ONVIF-Zugriff ohne Anmeldung.",
    "The camera refused the request.": "Die Kamera hat die Anfrage abgelehnt.",
    "The camera's answer could not be used.": "Die Antwort der Kamera ist nicht verwendbar.",
    "The camera's address cannot be used.": "Die Adresse der Kamera ist nicht verwendbar.",
    "The camera did not answer the search on the local network.":
        "Die Kamera hat auf die Suche im lokalen Netz nicht geantwortet.",
    "The camera could not be checked (error %1).": "Die Kamera konnte nicht geprüft werden (Fehler %1).",
    "a space":
        "ein Leerzeichen",
    "a blank or control character":
        "ein Leer- oder Steuerzeichen",
    "the character \"%1\"":
        "das Zeichen „%1“",
    "more than 31 characters":
        "mehr als 31 Zeichen",
    "The password holds a character that no password can hold. Please check the password.":
        "Das Passwort enthält ein Zeichen, das kein Passwort enthalten kann. Bitte prüfen Sie das Passwort.",
    "The password is longer than a password can be (31 characters). Please check the password.":
        "Das Passwort ist länger, als ein Passwort sein kann (31 Zeichen). Bitte prüfen Sie das Passwort.",
    "Remove device:": "Gerät entfernt:",
    "The camera list could not be stored when VelkoPC last ended; it was kept aside, and its cameras (%1) are stored now.":
        "Die Kameraliste konnte beim letzten Beenden von VelkoPC nicht gespeichert werden; sie wurde beiseitegelegt, und ihre Kameras (%1) sind jetzt gespeichert.",
    "The camera list could not be stored when VelkoPC last ended; it was kept as %1. It cannot be stored now either (%2): the kept list (%3 cameras) is shown, and it stays kept until a change of the camera list can be stored.":
        "Die Kameraliste konnte beim letzten Beenden von VelkoPC nicht gespeichert werden; sie wurde als %1 aufbewahrt. Sie lässt sich auch jetzt nicht speichern (%2): Angezeigt wird die aufbewahrte Liste (%3 Kameras), und sie bleibt aufbewahrt, bis sich eine Änderung der Kameraliste speichern lässt.",
    "The camera list kept when VelkoPC last ended, %1, was not taken now: %2. It was left as it is and is taken at a start that can read the stored camera list.":
        "Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 wurde jetzt nicht übernommen: %2. Sie blieb, wie sie ist, und wird bei einem Start übernommen, der die gespeicherte Kameraliste lesen kann.",
    "The camera list kept when VelkoPC last ended, %1, was not taken: %2. The camera list shown is the one stored.":
        "Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 wurde nicht übernommen: %2. Angezeigt wird die gespeicherte Kameraliste.",
    "The camera list kept when VelkoPC last ended was not taken: %1. The camera list shown is the one stored; the kept list was put aside as %2.":
        "Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste wurde nicht übernommen: %1. Angezeigt wird die gespeicherte Kameraliste; die aufbewahrte wurde als %2 beiseitegelegt.",
    "%1 belongs to another user (%2), so nothing is made in it":
        "%1 gehört einem anderen Benutzer (%2), daher wird darin nichts angelegt",
    "%1 cannot be made: %2": "%1 kann nicht angelegt werden: %2",
    "an earlier version of VelkoPC kept it without noting which stored camera list it replaces":
        "eine frühere Version von VelkoPC hat sie aufbewahrt, ohne zu vermerken, welche gespeicherte Kameraliste sie ersetzt",
    "the stored camera list cannot be read": "die gespeicherte Kameraliste kann nicht gelesen werden",
    "the stored camera list was changed after it was kept":
        "die gespeicherte Kameraliste wurde geändert, nachdem sie aufbewahrt wurde",
    "a camera list kept earlier waits at %1 and is not replaced":
        "eine früher aufbewahrte Kameraliste wartet unter %1 und wird nicht ersetzt",
    "The data folder %1 is new, and its disk is full (%2 KB free): the user store users.db cannot be made there, so nobody can log in. Nothing was stored there before, so nothing is lost. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.":
        "Der Datenordner %1 ist neu, und sein Datenträger ist voll (%2 KB frei): Der Benutzerspeicher users.db kann dort nicht angelegt werden, daher kann sich niemand anmelden. Dort war zuvor nichts gespeichert, also ging nichts verloren. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.",
    "The data folder %1 is new, and its disk is full (%2 KB free): what is done now (the camera list, passwords, remembered logins, settings, the operation log) may not be kept. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.":
        "Der Datenordner %1 ist neu, und sein Datenträger ist voll (%2 KB frei): Was jetzt getan wird (Kameraliste, Passwörter, gemerkte Anmeldungen, Einstellungen, Betriebsprotokoll), wird womöglich nicht behalten. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.",
    "the store norvik.db could not be written": "der Speicher norvik.db konnte nicht geschrieben werden",
    "The camera list could not be stored as VelkoPC ends: %1. It was kept as %2 and is stored at the next start.":
        "Die Kameraliste konnte beim Beenden von VelkoPC nicht gespeichert werden: %1. Sie wurde als %2 aufbewahrt und wird beim nächsten Start gespeichert.",
    "The camera list could not be stored as VelkoPC ends: %1. It could not be kept aside either (%2): the next start shows the camera list stored before, and cameras added or changed since must be added again.":
        "Die Kameraliste konnte beim Beenden von VelkoPC nicht gespeichert werden: %1. Sie ließ sich auch nicht beiseitelegen (%2): Der nächste Start zeigt die zuvor gespeicherte Kameraliste, seither hinzugefügte oder geänderte Kameras müssen erneut hinzugefügt werden.",
    "the disk of the data folder %1 is full (%2 KB free)": "das Laufwerk des Datenordners %1 ist voll (%2 KB frei)",
    "The password holds %1, which no password may hold: a password consists of 1-31 characters (0-9,a-z,A-Z). Please check the password.":
        "Das Passwort enthält %1, was kein Passwort enthalten darf: Ein Passwort besteht aus 1-31 Zeichen (0-9,a-z,A-Z). Bitte prüfen Sie das Passwort.",
    "The record settings file storage.db was missing, so a new one was made: the record and snapshot folders and the record disks are back to their defaults. Please check them (Config, Config Storage).":
        "Die Datei der Aufnahmeeinstellungen storage.db fehlte, daher wurde eine neue angelegt: Aufnahme- und Schnappschussordner und die Aufnahmelaufwerke sind wieder auf ihren Voreinstellungen. Bitte prüfen Sie sie (Konfiguration, Speicher konfigurieren).",
    "The settings file %1 was read and its settings are used, but it cannot be written: changes of the settings, and the new key for camera passwords, hold for this run only.":
        "Die Einstellungsdatei %1 wurde gelesen und ihre Einstellungen werden verwendet, sie kann aber nicht geschrieben werden: Änderungen der Einstellungen und der neue Schlüssel für Kamerapasswörter gelten nur für diesen Lauf.",
    "These values in the settings file %1 cannot be used, so the program runs as if they were not set; they were left in the file as written: %2. Mend them there and start VelkoPC again.":
        "Diese Werte in der Einstellungsdatei %1 können nicht verwendet werden, daher läuft das Programm, als wären sie nicht gesetzt; sie blieben in der Datei, wie sie geschrieben sind: %2. Bitte berichtigen Sie sie dort und starten Sie VelkoPC neu.",
    "VelkoPC runs as root here, but its data folder %1 belongs to the user %2. What it would write there (settings, users, camera list, logs, recordings) would belong to root, and %2 could no longer use it. VelkoPC does not start as root on another user's data folder: please start it as %2.":
        "VelkoPC läuft hier als root, sein Datenordner %1 gehört aber dem Benutzer %2. Was es dort schreiben würde (Einstellungen, Benutzer, Kameraliste, Protokolle, Aufnahmen), gehörte root, und %2 könnte es nicht mehr verwenden. VelkoPC startet nicht als root im Datenordner eines anderen Benutzers: Bitte starten Sie es als %2.",
    "These files in the data folder %1 belong to %2, not to you (%3), most likely left by a run of VelkoPC as %2 (for example with sudo): %4. VelkoPC reads what it may but cannot change them, so what they hold (settings, logins, record settings, recordings) is not kept. To give them back to you, run: sudo chown -R %3 \"%1\"":
        "Diese Dateien im Datenordner %1 gehören %2, nicht Ihnen (%3), vermutlich von einem Lauf von VelkoPC als %2 hinterlassen (etwa mit sudo): %4. VelkoPC liest, was es darf, kann sie aber nicht ändern, daher wird nicht behalten, was sie enthalten (Einstellungen, Anmeldungen, Aufnahmeeinstellungen, Aufnahmen). Um sie Ihnen zurückzugeben, führen Sie aus: sudo chown -R %3 \"%1\"",
    "it is not a folder": "es ist kein Ordner",
    "the folder belongs to another user (%1)": "der Ordner gehört einem anderen Benutzer (%1)",
    "it is a link": "es ist eine Verknüpfung",
    "it is not a file": "es ist keine Datei",
    "it belongs to another user (%1)": "sie gehört einem anderen Benutzer (%1)",
    "other users may read or write it": "andere Benutzer dürfen sie lesen oder schreiben",
    "it has other names (links)": "sie hat weitere Namen (Verknüpfungen)",
    "it belongs to another data folder (%1)": "sie gehört zu einem anderen Datenordner (%1)",
    "it belongs to an earlier data folder at the same path, which was made anew since":
        "sie gehört zu einem früheren Datenordner unter demselben Pfad, der seither neu angelegt wurde",
    "A file at %1 claims to be a camera list kept when VelkoPC last ended, but it was not taken: %2. It was left as it is; the camera list shown is the one stored before.":
        "Eine Datei unter %1 gibt sich als Kameraliste aus, die beim letzten Beenden von VelkoPC aufbewahrt wurde, wurde aber nicht übernommen: %2. Sie blieb, wie sie ist; angezeigt wird die zuvor gespeicherte Kameraliste.",
    "The camera list kept when VelkoPC last ended, %1, is damaged (%2) and cannot be taken; the camera list shown is the one stored before.":
        "Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste %1 ist beschädigt (%2) und kann nicht übernommen werden; angezeigt wird die zuvor gespeicherte Kameraliste.",
    "The camera list kept when VelkoPC last ended is damaged (%1) and cannot be taken. It was put aside as %2; the camera list shown is the one stored before.":
        "Die beim letzten Beenden von VelkoPC aufbewahrte Kameraliste ist beschädigt (%1) und kann nicht übernommen werden. Sie wurde als %2 beiseitegelegt; angezeigt wird die zuvor gespeicherte Kameraliste.",
    "The disk of the data folder %1 is full (%2 KB free). The stored data was opened and nothing of it is lost, but changes (the camera list, passwords, remembered logins, settings, the operation log) may not be kept until there is room again. Free at least %3 MB on that disk (for example old recordings or downloads, or files you no longer need), then start VelkoPC again.":
        "Der Datenträger des Datenordners %1 ist voll (%2 KB frei). Die gespeicherten Daten wurden geöffnet und nichts davon ging verloren, aber Änderungen (Kameraliste, Passwörter, gemerkte Anmeldungen, Einstellungen, Betriebsprotokoll) werden womöglich erst behalten, wenn wieder Platz ist. Geben Sie auf diesem Datenträger mindestens %3 MB frei (etwa alte Aufnahmen oder Downloads oder Dateien, die Sie nicht mehr brauchen) und starten Sie VelkoPC dann neu.",
    "The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes 2 to 4). Please shorten it.":
        "Der Name ist zu lang: Er belegt %1 Bytes, ein Kameraname fasst %2 (ein Buchstabe außerhalb des Englischen belegt 2 bis 4). Bitte kürzen Sie ihn.",
}

# English texts that differ from the texts in the code (the code keeps the
# texts as the program has always shown them; the English file mends their
# spelling).
ENGLISH = {
    "Please inupt Name.": "Please input a name.",
    "You can find Camera ID on the back of the camera.It is like A0000188.":
        "You can find the camera ID on the back of the camera. It looks like A000188.",
    "ID is not correct !": "The ID is not correct!",
    "Failed to add device,id:[%1]": "Failed to add device [%1].",
    "Device[%1] has been added, check [%2].": "Device [%1] has been added already, see [%2].",
    "Unable to connect server (ID:%1) (errorno:%2)!": "Unable to connect to the server (ID: %1) (error %2)!",
    "Unable to connect device(%1) (errorno:%2)!": "Unable to connect to device %1 (error %2)!",
    "Manually add device(%1) successfully!": "Device %1 was added.",
    "Start time can not later than the end of time!": "The start cannot be later than the end!",
    "Search time can not longer than 7 days!": "The range cannot begin more than 7 days ago!",
    "Camera password not provided,please input.": "The camera password is missing, please enter it.",
    "Failed to query the alarm log on the device video.": "Failed to query the camera's alarm log.",
    "Device has no alarm log !": "The camera has no alarms in this range.",
    "New password must consists of 6-30 characters!": "The new password must have 6 to 30 characters!",
    "New password can be same with confirm password!": "The new password and its confirmation differ!",
    "New password can not be same with old password!": "The new password must differ from the old one!",
    "Change device [%1] Password failed, Please enter the correct old password !":
        "The password of device [%1] was not changed. Please enter the correct old password!",
    "Modify successful !": "Saved.",
    "PC Client": "VelkoPC",
    "Are you sure to close the client?": "Do you want to close VelkoPC?",
    "Pls provide the camera password before visiting it": "Please enter the camera's password before viewing it.",
    "Preview (%1) failed !": "The preview of %1 failed!",
    "The current device is under previewing or recording playing back. Pls stop that before removing it.":
        "This camera is shown live or its recordings are playing back. Please stop that before removing it.",
    "Device is offline !": "The camera is offline!",
    "Password incorrect, please have a check and try again.": "The password is not correct. Please check it and try again.",
    "Can't get local ip, exit!": "No local IP address was found; VelkoPC ends.",
    "Name must be less than 32": "At most 31 characters",
    "Device [%1] has been added, the name is [%2].": "Device [%1] has been added already as [%2].",
    "Searched": "Search",
    "Camera password is incorrect, please input the correct password":
        "The camera password is not correct, please enter the correct one.",
    "The confirm password must be the same with the new password. ": "Type the new password once more.",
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
    shell = os.path.dirname(HERE)
    en = os.path.join(HERE, "shell_en.ts")
    de = os.path.join(HERE, "shell_de.ts")
    main_cpp = os.path.join(os.path.dirname(shell), "main.cpp")
    subprocess.run(["lupdate", "-silent", "-no-obsolete", shell, main_cpp, "-ts", en, de], check=True)
    fill(en, ENGLISH, report=False)
    missing = fill(de, GERMAN)
    for m in missing:
        print("no German text for: %r" % m, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

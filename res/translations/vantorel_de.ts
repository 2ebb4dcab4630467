<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>About Vantorel</source>
        <translation>Über Vantorel</translation>
    </message>
</context>
<context>
    <name>COptionsDlg</name>
    <message>
        <source>The amount of buffer seconds must be between %1 and %2!</source>
        <translation>Die Pufferdauer muss zwischen %1 und %2 Sekunden liegen!</translation>
    </message>
    <message>
        <source>Unable to create a file in the default directory!  Please make sure that you have spelled it correctly.</source>
        <translation>Im Standardverzeichnis kann keine Datei angelegt werden!  Bitte prüfen Sie, ob es richtig geschrieben ist.</translation>
    </message>
    <message>
        <source>Choose a default folder in which to place recorded files</source>
        <translation>Standardordner für die Aufnahmen wählen</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Buffer</source>
        <translation>Puffer</translation>
    </message>
    <message>
        <source>&amp;Seconds of music to buffer:</source>
        <translation>&amp;Sekunden Musik im Puffer:</translation>
    </message>
    <message>
        <source>Amount of RAM needed:</source>
        <translation>Benötigter Arbeitsspeicher:</translation>
    </message>
    <message>
        <source>6 MB</source>
        <translation>6 MB</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Speicherort</translation>
    </message>
    <message>
        <source>&amp;Directory for recordings:</source>
        <translation>&amp;Verzeichnis für Aufnahmen:</translation>
    </message>
    <message>
        <source>&amp;Browse</source>
        <translation>&amp;Durchsuchen</translation>
    </message>
    <message>
        <source>Auto Shut-off</source>
        <translation>Automatische Abschaltung</translation>
    </message>
    <message>
        <source>&amp;Automatically stop recording after</source>
        <translation>Aufnahme automatisch &amp;beenden nach</translation>
    </message>
    <message>
        <source>minutes.</source>
        <translation>Minuten.</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Eingang</translation>
    </message>
    <message>
        <source>&amp;Record from:</source>
        <translation>Aufnahme&amp;quelle:</translation>
    </message>
    <message>
        <source>Default input (%1)</source>
        <translation>Standardeingang (%1)</translation>
    </message>
    <message>
        <source>Default input</source>
        <translation>Standardeingang</translation>
    </message>
    <message>
        <source>Sound playing on this computer</source>
        <translation>Ton, den dieser Rechner abspielt</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (nicht angeschlossen)</translation>
    </message>
</context>
<context>
    <name>CPulseStream</name>
    <message>
        <source>Pre-roll buffer</source>
        <translation>Vorlaufpuffer</translation>
    </message>
</context>
<context>
    <name>CRecorderDlg</name>
    <message>
        <source>Unable to allocate necessary memory!  Closing program.  See Help Topic A for more information.</source>
        <translation>Der nötige Speicher kann nicht belegt werden!  Das Programm wird beendet.  Mehr dazu im Hilfethema A.</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Nicht genügend Speicher</translation>
    </message>
    <message>
        <source>A recording is in progress.  Stop and discard it?</source>
        <translation>Eine Aufnahme läuft.  Anhalten und verwerfen?</translation>
    </message>
    <message>
        <source>[none]</source>
        <translation>[keine]</translation>
    </message>
    <message>
        <source>Adjust your input volume down</source>
        <translation>Eingangspegel verringern</translation>
    </message>
    <message>
        <source>Adjust your input volume up</source>
        <translation>Eingangspegel erhöhen</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stopp</translation>
    </message>
    <message>
        <source>Press &apos;Record&apos; to start recording</source>
        <translation>Zum Starten „Aufnehmen“ drücken</translation>
    </message>
    <message>
        <source>Couldn&apos;t start recording!  See Help Topic B for more information.</source>
        <translation>Die Aufnahme konnte nicht gestartet werden!  Mehr dazu im Hilfethema B.</translation>
    </message>
    <message>
        <source>There was an error trying to write to file!  Please be sure that you have enough disk space and that the file is not write-protected.</source>
        <translation>Beim Schreiben in die Datei ist ein Fehler aufgetreten!  Bitte prüfen Sie, ob genügend Speicherplatz frei ist und die Datei nicht schreibgeschützt ist.</translation>
    </message>
    <message>
        <source>File writing error</source>
        <translation>Fehler beim Schreiben der Datei</translation>
    </message>
    <message>
        <source>Error writing to recording file.  You may have run out of disk space.</source>
        <translation>Fehler beim Schreiben der Aufnahmedatei.  Möglicherweise ist kein Speicherplatz mehr frei.</translation>
    </message>
    <message>
        <source>The recording &apos;%1&apos; could not be made ready for saving.  It was kept as it is and will be offered again at the next start.</source>
        <translation>Die Aufnahme „%1“ konnte nicht zum Speichern vorbereitet werden.  Sie bleibt unverändert erhalten und wird beim nächsten Start erneut angeboten.</translation>
    </message>
    <message>
        <source>Discard this recording?</source>
        <translation>Diese Aufnahme verwerfen?</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is the recording&apos;s own temporary file.  Please choose another name.</source>
        <translation>„%1“ ist die temporäre Datei der Aufnahme selbst.  Bitte wählen Sie einen anderen Namen.</translation>
    </message>
    <message>
        <source>&amp;Record</source>
        <translation>&amp;Aufnehmen</translation>
    </message>
    <message>
        <source>Unable to allocate enough memory for new buffer size!  Restoring old buffer size.</source>
        <translation>Für die neue Puffergröße ist nicht genügend Speicher frei!  Die alte Puffergröße wird wiederhergestellt.</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Optionen</translation>
    </message>
    <message>
        <source>Reset &amp;Peak</source>
        <translation>&amp;Peak löschen</translation>
    </message>
    <message>
        <source>Volume Optimizer</source>
        <translation>Lautstärke-Optimierer</translation>
    </message>
    <message>
        <source>Recommendation:</source>
        <translation>Empfehlung:</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Meldungen</translation>
    </message>
    <message>
        <source>The settings file &apos;%1&apos; is not a regular file, so it was not read.  The default settings are used.</source>
        <translation>Die Einstellungsdatei „%1“ ist keine gewöhnliche Datei und wurde nicht gelesen.  Es gelten die Standardeinstellungen.</translation>
    </message>
    <message>
        <source>There is not enough free space on the disk for &apos;%1&apos;.  The recording was kept; please choose another place for it.</source>
        <translation>Auf dem Datenträger ist nicht genug Platz für „%1“.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Ort dafür.</translation>
    </message>
    <message>
        <source>You have no permission to write &apos;%1&apos;.  The recording was kept; please choose another folder.</source>
        <translation>Sie haben keine Berechtigung, „%1“ zu schreiben.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Ordner.</translation>
    </message>
    <message>
        <source>The folder of &apos;%1&apos; does not exist.  The recording was kept; please choose an existing folder.</source>
        <translation>Der Ordner von „%1“ existiert nicht.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen vorhandenen Ordner.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is on a disk that can only be read.  The recording was kept; please choose another place for it.</source>
        <translation>„%1“ liegt auf einem Datenträger, der nur gelesen werden kann.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Ort dafür.</translation>
    </message>
    <message>
        <source>The disk of &apos;%1&apos; could not be written (%2); it may have been removed.  The recording was kept; please choose another place for it.</source>
        <translation>Der Datenträger von „%1“ konnte nicht beschrieben werden (%2); vielleicht wurde er entfernt.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Ort dafür.</translation>
    </message>
    <message>
        <source>The disk of &apos;%1&apos; cannot hold a file this large.  The recording was kept; please choose another disk.</source>
        <translation>Der Datenträger von „%1“ kann keine so große Datei aufnehmen.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Datenträger.</translation>
    </message>
    <message>
        <source>A file named &apos;%1&apos; appeared while saving, and it was left as it is.  The recording was kept; please choose the name again.</source>
        <translation>Während des Speicherns ist eine Datei namens „%1“ aufgetaucht; sie blieb unverändert.  Die Aufnahme bleibt erhalten; bitte wählen Sie den Namen erneut.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is a folder.  Please choose a file name.</source>
        <translation>„%1“ ist ein Ordner.  Bitte wählen Sie einen Dateinamen.</translation>
    </message>
    <message>
        <source>The name &apos;%1&apos; cannot be used on that disk (too long, or with characters it does not accept).  Please choose another name.</source>
        <translation>Der Name „%1“ ist auf diesem Datenträger nicht möglich (zu lang oder mit Zeichen, die er nicht annimmt).  Bitte wählen Sie einen anderen Namen.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; was written, but reading it back found a fault: %2  The recording was kept; the faulty file was removed.</source>
        <translation>„%1“ wurde geschrieben, beim Zurücklesen fand sich aber ein Fehler: %2  Die Aufnahme bleibt erhalten; die fehlerhafte Datei wurde entfernt.</translation>
    </message>
    <message>
        <source>The recording could not be read (%2), so &apos;%1&apos; was not written.  The recording was kept.</source>
        <translation>Die Aufnahme konnte nicht gelesen werden (%2), daher wurde „%1“ nicht geschrieben.  Die Aufnahme bleibt erhalten.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; could not be saved: %2.  The recording was kept; please choose another place for it.</source>
        <translation>„%1“ konnte nicht gespeichert werden: %2.  Die Aufnahme bleibt erhalten; bitte wählen Sie einen anderen Ort dafür.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but the disk reported an error while it was made safe (%2).  Please check the file.</source>
        <translation>Die Aufnahme wurde als „%1“ gespeichert, beim Sichern auf den Datenträger meldete dieser aber einen Fehler (%2).  Bitte prüfen Sie die Datei.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but its temporary file &apos;%2&apos; could not be removed (%3).  It was emptied, so it will not be offered again.</source>
        <translation>Die Aufnahme wurde als „%1“ gespeichert, ihre temporäre Datei „%2“ ließ sich aber nicht entfernen (%3).  Sie wurde geleert und wird nicht erneut angeboten.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but its temporary file &apos;%2&apos; could not be removed (%3).  It still holds the same recording: please delete it yourself.</source>
        <translation>Die Aufnahme wurde als „%1“ gespeichert, ihre temporäre Datei „%2“ ließ sich aber nicht entfernen (%3).  Sie enthält noch dieselbe Aufnahme: bitte löschen Sie sie selbst.</translation>
    </message>
    <message>
        <source>Saving &apos;%1&apos;...</source>
        <translation>„%1“ wird gespeichert...</translation>
    </message>
    <message>
        <source>A recording that was not saved was found (%1, %2:%3).  Save it now?  No deletes it.</source>
        <translation>Eine nicht gespeicherte Aufnahme wurde gefunden (%1, %2:%3).  Jetzt speichern?  Nein löscht sie.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: every temporary file name there is taken by other files.  Please choose another directory in Options.</source>
        <translation>In „%1“ kann keine Aufnahme beginnen: alle Namen für temporäre Dateien sind dort von anderen Dateien belegt.  Bitte wählen Sie unter Optionen ein anderes Verzeichnis.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: you may not create files there.  Please choose another directory in Options.</source>
        <translation>In „%1“ kann keine Aufnahme beginnen: Sie dürfen dort keine Dateien anlegen.  Bitte wählen Sie unter Optionen ein anderes Verzeichnis.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: there is no space left on its disk.  Please free some space or choose another directory in Options.</source>
        <translation>In „%1“ kann keine Aufnahme beginnen: auf dem Datenträger ist kein Platz mehr frei.  Bitte schaffen Sie Platz oder wählen Sie unter Optionen ein anderes Verzeichnis.</translation>
    </message>
    <message>
        <source>The settings could not be saved in &apos;%1&apos;.  They apply until the program ends.</source>
        <translation>Die Einstellungen konnten nicht in „%1“ gespeichert werden.  Sie gelten, bis das Programm endet.</translation>
    </message>
    <message>
        <source>Default input</source>
        <translation>Standardeingang</translation>
    </message>
    <message>
        <source>Sound playing on this computer</source>
        <translation>Ton, den dieser Rechner abspielt</translation>
    </message>
    <message>
        <source>&apos;%1&apos; could not be written: %2  The recording was kept; the unfinished file was removed.</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2  Die Aufnahme bleibt erhalten; die unfertige Datei wurde entfernt.</translation>
    </message>
    <message>
        <source>%1 files cannot be written on this system.  Please choose another file type.</source>
        <translation>%1-Dateien können auf diesem System nicht geschrieben werden.  Bitte wählen Sie einen anderen Dateityp.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--new-instance is given twice</source>
        <translation>--new-instance ist zweimal angegeben</translation>
    </message>
    <message>
        <source>only one of --record, --stop and --toggle may be given</source>
        <translation>nur eine der Optionen --record, --stop und --toggle ist erlaubt</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>unbekannte Option %1</translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation>unerwartetes Argument %1</translation>
    </message>
    <message>
        <source>--stop cannot be combined with --new-instance</source>
        <translation>--stop kann nicht mit --new-instance kombiniert werden</translation>
    </message>
    <message>
        <source>Usage: vantorel [--record | --stop | --toggle] [--new-instance]
</source>
        <translation>Aufruf: vantorel [--record | --stop | --toggle] [--new-instance]
</translation>
    </message>
    <message>
        <source>Try &apos;vantorel --help&apos; for more information.
</source>
        <translation>„vantorel --help“ gibt weitere Informationen.
</translation>
    </message>
    <message>
        <source>Records the sound card&apos;s input, the start of the song included.

Without an option, starts the recorder, or brings the one that runs to the front.
  --record        start a recording in the running recorder (starting one if
                  none runs); nothing happens while it records already
  --stop          stop the recording, as the Stop button does: the save dialog opens
  --toggle        press Record/Stop: record when idle, stop when recording; bind a
                  keyboard shortcut to this to record from any application
  --new-instance  run a recorder of its own beside the one that runs
  --help          show this text
  --version       show the version
</source>
        <translation>Nimmt den Eingang der Soundkarte auf, den Anfang des Liedes inbegriffen.

Ohne Option startet der Rekorder oder der laufende kommt in den Vordergrund.
  --record        im laufenden Rekorder eine Aufnahme beginnen (und ihn starten,
                  wenn keiner läuft); während er aufnimmt, geschieht nichts
  --stop          die Aufnahme beenden, wie die Schaltfläche Stopp: es öffnet sich
                  der Dialog zum Speichern
  --toggle        Aufnehmen/Stopp drücken: aufnehmen, wenn er ruht, beenden, wenn er
                  aufnimmt; mit einem Tastenkürzel belegt, nimmt er aus jeder
                  Anwendung heraus auf
  --new-instance  einen eigenen Rekorder neben dem laufenden starten
  --help          diesen Text zeigen
  --version       die Version zeigen
</translation>
    </message>
    <message>
        <source>cannot reach the running recorder: %1</source>
        <translation>der laufende Rekorder ist nicht erreichbar: %1</translation>
    </message>
    <message>
        <source>a recorder runs but does not answer on %1</source>
        <translation>ein Rekorder läuft, antwortet aber nicht auf %1</translation>
    </message>
</context>
<context>
    <name>DataExchange</name>
    <message numerus="yes">
        <source>Please enter no more than %n characters.</source>
        <translation>
            <numerusform>Bitte geben Sie höchstens %n Zeichen ein.</numerusform>
            <numerusform>Bitte geben Sie höchstens %n Zeichen ein.</numerusform>
        </translation>
    </message>
    <message>
        <source>Please enter a positive integer.</source>
        <translation>Bitte geben Sie eine positive ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein.</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>%1 Help</source>
        <translation>%1-Hilfe</translation>
    </message>
    <message>
        <source>Unable to find the help file %1.  It belongs beside the program or in ../share/vantorel.</source>
        <translation>Die Hilfedatei %1 wurde nicht gefunden.  Sie gehört neben das Programm oder nach ../share/vantorel.</translation>
    </message>
</context>
<context>
    <name>SaveConversion</name>
    <message>
        <source>the recording is not a WAV file of 44100 Hz, 16-bit stereo.</source>
        <translation>die Aufnahme ist keine WAV-Datei mit 44100 Hz, 16 Bit Stereo.</translation>
    </message>
    <message>
        <source>the %1 encoder stopped with an error (%2).</source>
        <translation>der %1-Encoder brach mit einem Fehler ab (%2).</translation>
    </message>
    <message>
        <source>it cannot be read as a %1 file (%2).</source>
        <translation>sie lässt sich nicht als %1-Datei lesen (%2).</translation>
    </message>
    <message>
        <source>it does not give back exactly the samples of the recording.</source>
        <translation>sie gibt die Samples der Aufnahme nicht genau wieder.</translation>
    </message>
    <message>
        <source>its length differs from the recording&apos;s.</source>
        <translation>ihre Länge weicht von der der Aufnahme ab.</translation>
    </message>
    <message>
        <source>it does not hold two channels at the recording&apos;s rate.</source>
        <translation>sie enthält nicht zwei Kanäle mit der Abtastrate der Aufnahme.</translation>
    </message>
    <message>
        <source>one of its channels is silent where the recording&apos;s is not.</source>
        <translation>einer ihrer Kanäle ist stumm, wo der der Aufnahme es nicht ist.</translation>
    </message>
    <message>
        <source>its left and right channels are exchanged.</source>
        <translation>ihr linker und rechter Kanal sind vertauscht.</translation>
    </message>
    <message>
        <source>it does not sound like the recording.</source>
        <translation>sie klingt nicht wie die Aufnahme.</translation>
    </message>
</context>
<context>
    <name>SaveFormats</name>
    <message>
        <source>Wave Files</source>
        <translation>WAV-Dateien</translation>
    </message>
    <message>
        <source>WAV</source>
        <translation>WAV</translation>
    </message>
    <message>
        <source>FLAC Files</source>
        <translation>FLAC-Dateien</translation>
    </message>
    <message>
        <source>FLAC</source>
        <translation>FLAC</translation>
    </message>
    <message>
        <source>Opus Files</source>
        <translation>Opus-Dateien</translation>
    </message>
    <message>
        <source>Opus</source>
        <translation>Opus</translation>
    </message>
    <message>
        <source>Ogg Vorbis Files</source>
        <translation>Ogg-Vorbis-Dateien</translation>
    </message>
    <message>
        <source>Ogg Vorbis</source>
        <translation>Ogg Vorbis</translation>
    </message>
    <message>
        <source>MP3 Files</source>
        <translation>MP3-Dateien</translation>
    </message>
    <message>
        <source>MP3</source>
        <translation>MP3</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Alle Dateien</translation>
    </message>
</context>
<context>
    <name>SaveProgress</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>StatusTexts</name>
    <message>
        <source>Press &apos;Record&apos; to start recording</source>
        <translation>Zum Starten „Aufnehmen“ drücken</translation>
    </message>
    <message>
        <source>Recording automatically shut off.</source>
        <translation>Aufnahme automatisch beendet.</translation>
    </message>
    <message>
        <source>Recording stopped at the WAV file size limit.</source>
        <translation>Aufnahme bei der WAV-Höchstgröße beendet.</translation>
    </message>
    <message>
        <source>Device stopped.  Capture resumes when back.</source>
        <translation>Gerät gestoppt.  Weiter, sobald es zurück ist.</translation>
    </message>
    <message numerus="yes">
        <source>%1 · %n s buffered</source>
        <translation>
            <numerusform>%1 · %n s gepuffert</numerusform>
            <numerusform>%1 · %n s gepuffert</numerusform>
        </translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...</source>
        <translation>%1:%2 Musik aufgenommen...</translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...  Lost: %3 ms</source>
        <translation>%1:%2 Musik aufgenommen...  Verloren: %3 ms</translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...  Lost: %3 s</source>
        <translation>%1:%2 Musik aufgenommen...  Verloren: %3 s</translation>
    </message>
    <message>
        <source>Recording folder deleted.  Stop saves the take.</source>
        <translation>Ordner gelöscht.  Stopp speichert die Aufnahme.</translation>
    </message>
    <message>
        <source>Recording folder moved.  Stop saves the take.</source>
        <translation>Ordner verschoben.  Stopp speichert die Aufnahme.</translation>
    </message>
    <message>
        <source>Waiting for “%1” to come back.</source>
        <translation>Warten, bis „%1“ zurück ist.</translation>
    </message>
    <message numerus="yes">
        <source>Disk slow: %n s waiting to be written</source>
        <translation>
            <numerusform>Datenträger langsam: %n s warten aufs Schreiben</numerusform>
            <numerusform>Datenträger langsam: %n s warten aufs Schreiben</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopping: %n s still to be written</source>
        <translation>
            <numerusform>Beenden: noch %n s zu schreiben</numerusform>
            <numerusform>Beenden: noch %n s zu schreiben</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 is silent.
Change it in Options.</source>
        <translation>%1 liefert nur Stille.
Unter Optionen ändern.</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>&amp;About Vantorel...</source>
        <translation>Ü&amp;ber Vantorel...</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>About Vantorel</source>
        <translation>À propos de Vantorel</translation>
    </message>
</context>
<context>
    <name>COptionsDlg</name>
    <message>
        <source>The amount of buffer seconds must be between %1 and %2!</source>
        <translation>La durée du tampon doit être comprise entre %1 et %2 secondes&#xa0;!</translation>
    </message>
    <message>
        <source>Unable to create a file in the default directory!  Please make sure that you have spelled it correctly.</source>
        <translation>Impossible de créer un fichier dans le dossier par défaut&#xa0;!  Vérifiez que son nom est correctement orthographié.</translation>
    </message>
    <message>
        <source>Choose a default folder in which to place recorded files</source>
        <translation>Choisissez le dossier par défaut des enregistrements</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 Mo</translation>
    </message>
    <message>
        <source>Buffer</source>
        <translation>Tampon</translation>
    </message>
    <message>
        <source>&amp;Seconds of music to buffer:</source>
        <translation>&amp;Secondes de musique en tampon&#xa0;:</translation>
    </message>
    <message>
        <source>Amount of RAM needed:</source>
        <translation>Mémoire vive nécessaire&#xa0;:</translation>
    </message>
    <message>
        <source>6 MB</source>
        <translation>6 Mo</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Stockage</translation>
    </message>
    <message>
        <source>&amp;Directory for recordings:</source>
        <translation>&amp;Dossier des enregistrements&#xa0;:</translation>
    </message>
    <message>
        <source>&amp;Browse</source>
        <translation>&amp;Parcourir</translation>
    </message>
    <message>
        <source>Auto Shut-off</source>
        <translation>Arrêt automatique</translation>
    </message>
    <message>
        <source>&amp;Automatically stop recording after</source>
        <translation>A&amp;rrêter automatiquement après</translation>
    </message>
    <message>
        <source>minutes.</source>
        <translation>minutes.</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Annuler</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Entrée</translation>
    </message>
    <message>
        <source>&amp;Record from:</source>
        <translation>&amp;Enregistrer depuis&#xa0;:</translation>
    </message>
    <message>
        <source>Default input (%1)</source>
        <translation>Entrée par défaut (%1)</translation>
    </message>
    <message>
        <source>Default input</source>
        <translation>Entrée par défaut</translation>
    </message>
    <message>
        <source>Sound playing on this computer</source>
        <translation>Son joué par cet ordinateur</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (non connecté)</translation>
    </message>
</context>
<context>
    <name>CPulseStream</name>
    <message>
        <source>Pre-roll buffer</source>
        <translation>Tampon de pré-enregistrement</translation>
    </message>
</context>
<context>
    <name>CRecorderDlg</name>
    <message>
        <source>Unable to allocate necessary memory!  Closing program.  See Help Topic A for more information.</source>
        <translation>Impossible d’allouer la mémoire nécessaire&#xa0;!  Fermeture du programme.  Pour plus d’informations, voir la rubrique d’aide A.</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Mémoire insuffisante</translation>
    </message>
    <message>
        <source>A recording is in progress.  Stop and discard it?</source>
        <translation>Un enregistrement est en cours.  L’arrêter et le supprimer&#xa0;?</translation>
    </message>
    <message>
        <source>[none]</source>
        <translation>[aucune]</translation>
    </message>
    <message>
        <source>Adjust your input volume down</source>
        <translation>Baissez le volume d’entrée</translation>
    </message>
    <message>
        <source>Adjust your input volume up</source>
        <translation>Montez le volume d’entrée</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Arrêter</translation>
    </message>
    <message>
        <source>Press &apos;Record&apos; to start recording</source>
        <translation>Appuyez sur «&#xa0;Enregistrer&#xa0;» pour commencer</translation>
    </message>
    <message>
        <source>Couldn&apos;t start recording!  See Help Topic B for more information.</source>
        <translation>Impossible de démarrer l’enregistrement&#xa0;!  Pour plus d’informations, voir la rubrique d’aide B.</translation>
    </message>
    <message>
        <source>There was an error trying to write to file!  Please be sure that you have enough disk space and that the file is not write-protected.</source>
        <translation>Une erreur s’est produite lors de l’écriture du fichier&#xa0;!  Vérifiez que l’espace disque est suffisant et que le fichier n’est pas protégé en écriture.</translation>
    </message>
    <message>
        <source>File writing error</source>
        <translation>Erreur d’écriture du fichier</translation>
    </message>
    <message>
        <source>Error writing to recording file.  You may have run out of disk space.</source>
        <translation>Erreur d’écriture dans le fichier d’enregistrement.  L’espace disque est peut-être épuisé.</translation>
    </message>
    <message>
        <source>The recording &apos;%1&apos; could not be made ready for saving.  It was kept as it is and will be offered again at the next start.</source>
        <translation>L’enregistrement «&#xa0;%1&#xa0;» n’a pas pu être préparé pour la sauvegarde.  Il est conservé tel quel et sera de nouveau proposé au prochain démarrage.</translation>
    </message>
    <message>
        <source>Discard this recording?</source>
        <translation>Supprimer cet enregistrement&#xa0;?</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is the recording&apos;s own temporary file.  Please choose another name.</source>
        <translation>«&#xa0;%1&#xa0;» est le fichier temporaire de l’enregistrement lui-même.  Choisissez un autre nom.</translation>
    </message>
    <message>
        <source>&amp;Record</source>
        <translation>&amp;Enregistrer</translation>
    </message>
    <message>
        <source>Unable to allocate enough memory for new buffer size!  Restoring old buffer size.</source>
        <translation>Mémoire insuffisante pour la nouvelle taille de tampon&#xa0;!  L’ancienne taille est rétablie.</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>Reset &amp;Peak</source>
        <translation>&amp;Pic à zéro</translation>
    </message>
    <message>
        <source>Volume Optimizer</source>
        <translation>Optimiseur de volume</translation>
    </message>
    <message>
        <source>Recommendation:</source>
        <translation>Recommandation&#xa0;:</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>The settings file &apos;%1&apos; is not a regular file, so it was not read.  The default settings are used.</source>
        <translation>Le fichier de réglages «&#xa0;%1&#xa0;» n’est pas un fichier ordinaire&#xa0;; il n’a pas été lu.  Les réglages par défaut s’appliquent.</translation>
    </message>
    <message>
        <source>There is not enough free space on the disk for &apos;%1&apos;.  The recording was kept; please choose another place for it.</source>
        <translation>L’espace libre sur le disque ne suffit pas pour «&#xa0;%1&#xa0;».  L’enregistrement a été conservé&#xa0;; choisissez-lui un autre emplacement.</translation>
    </message>
    <message>
        <source>You have no permission to write &apos;%1&apos;.  The recording was kept; please choose another folder.</source>
        <translation>Vous n’avez pas le droit d’écrire «&#xa0;%1&#xa0;».  L’enregistrement a été conservé&#xa0;; choisissez un autre dossier.</translation>
    </message>
    <message>
        <source>The folder of &apos;%1&apos; does not exist.  The recording was kept; please choose an existing folder.</source>
        <translation>Le dossier de «&#xa0;%1&#xa0;» n’existe pas.  L’enregistrement a été conservé&#xa0;; choisissez un dossier existant.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is on a disk that can only be read.  The recording was kept; please choose another place for it.</source>
        <translation>«&#xa0;%1&#xa0;» se trouve sur un disque en lecture seule.  L’enregistrement a été conservé&#xa0;; choisissez-lui un autre emplacement.</translation>
    </message>
    <message>
        <source>The disk of &apos;%1&apos; could not be written (%2); it may have been removed.  The recording was kept; please choose another place for it.</source>
        <translation>Le disque de «&#xa0;%1&#xa0;» n’a pas pu être écrit (%2)&#xa0;; il a peut-être été retiré.  L’enregistrement a été conservé&#xa0;; choisissez-lui un autre emplacement.</translation>
    </message>
    <message>
        <source>The disk of &apos;%1&apos; cannot hold a file this large.  The recording was kept; please choose another disk.</source>
        <translation>Le disque de «&#xa0;%1&#xa0;» ne peut pas contenir un fichier aussi gros.  L’enregistrement a été conservé&#xa0;; choisissez un autre disque.</translation>
    </message>
    <message>
        <source>A file named &apos;%1&apos; appeared while saving, and it was left as it is.  The recording was kept; please choose the name again.</source>
        <translation>Un fichier nommé «&#xa0;%1&#xa0;» est apparu pendant la sauvegarde&#xa0;; il a été laissé tel quel.  L’enregistrement a été conservé&#xa0;; choisissez de nouveau le nom.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is a folder.  Please choose a file name.</source>
        <translation>«&#xa0;%1&#xa0;» est un dossier.  Choisissez un nom de fichier.</translation>
    </message>
    <message>
        <source>The name &apos;%1&apos; cannot be used on that disk (too long, or with characters it does not accept).  Please choose another name.</source>
        <translation>Le nom «&#xa0;%1&#xa0;» n’est pas utilisable sur ce disque (trop long, ou avec des caractères qu’il refuse).  Choisissez un autre nom.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; was written, but reading it back found a fault: %2  The recording was kept; the faulty file was removed.</source>
        <translation>«&#xa0;%1&#xa0;» a été écrit, mais la relecture a trouvé un défaut&#xa0;: %2  L’enregistrement a été conservé&#xa0;; le fichier défectueux a été supprimé.</translation>
    </message>
    <message>
        <source>The recording could not be read (%2), so &apos;%1&apos; was not written.  The recording was kept.</source>
        <translation>L’enregistrement n’a pas pu être lu (%2)&#xa0;; «&#xa0;%1&#xa0;» n’a donc pas été écrit.  L’enregistrement a été conservé.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; could not be saved: %2.  The recording was kept; please choose another place for it.</source>
        <translation>«&#xa0;%1&#xa0;» n’a pas pu être sauvegardé&#xa0;: %2.  L’enregistrement a été conservé&#xa0;; choisissez-lui un autre emplacement.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but the disk reported an error while it was made safe (%2).  Please check the file.</source>
        <translation>L’enregistrement a été sauvegardé sous «&#xa0;%1&#xa0;», mais le disque a signalé une erreur pendant sa mise en sécurité (%2).  Vérifiez le fichier.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but its temporary file &apos;%2&apos; could not be removed (%3).  It was emptied, so it will not be offered again.</source>
        <translation>L’enregistrement a été sauvegardé sous «&#xa0;%1&#xa0;», mais son fichier temporaire «&#xa0;%2&#xa0;» n’a pas pu être supprimé (%3).  Il a été vidé et ne sera plus proposé.</translation>
    </message>
    <message>
        <source>The recording was saved as &apos;%1&apos;, but its temporary file &apos;%2&apos; could not be removed (%3).  It still holds the same recording: please delete it yourself.</source>
        <translation>L’enregistrement a été sauvegardé sous «&#xa0;%1&#xa0;», mais son fichier temporaire «&#xa0;%2&#xa0;» n’a pas pu être supprimé (%3).  Il contient toujours le même enregistrement&#xa0;: supprimez-le vous-même.</translation>
    </message>
    <message>
        <source>Saving &apos;%1&apos;...</source>
        <translation>Sauvegarde de «&#xa0;%1&#xa0;»...</translation>
    </message>
    <message>
        <source>A recording that was not saved was found (%1, %2:%3).  Save it now?  No deletes it.</source>
        <translation>Un enregistrement non sauvegardé a été trouvé (%1, %2:%3).  Le sauvegarder maintenant&#xa0;?  Non le supprime.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: every temporary file name there is taken by other files.  Please choose another directory in Options.</source>
        <translation>Aucun enregistrement ne peut démarrer dans «&#xa0;%1&#xa0;»&#xa0;: tous les noms de fichier temporaire y sont pris par d’autres fichiers.  Choisissez un autre dossier dans Options.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: you may not create files there.  Please choose another directory in Options.</source>
        <translation>Aucun enregistrement ne peut démarrer dans «&#xa0;%1&#xa0;»&#xa0;: vous n’avez pas le droit d’y créer des fichiers.  Choisissez un autre dossier dans Options.</translation>
    </message>
    <message>
        <source>No recording can be started in &apos;%1&apos;: there is no space left on its disk.  Please free some space or choose another directory in Options.</source>
        <translation>Aucun enregistrement ne peut démarrer dans «&#xa0;%1&#xa0;»&#xa0;: son disque est plein.  Libérez de l’espace ou choisissez un autre dossier dans Options.</translation>
    </message>
    <message>
        <source>The settings could not be saved in &apos;%1&apos;.  They apply until the program ends.</source>
        <translation>Les réglages n’ont pas pu être enregistrés dans «&#xa0;%1&#xa0;».  Ils s’appliquent jusqu’à la fermeture du programme.</translation>
    </message>
    <message>
        <source>Default input</source>
        <translation>Entrée par défaut</translation>
    </message>
    <message>
        <source>Sound playing on this computer</source>
        <translation>Son joué par cet ordinateur</translation>
    </message>
    <message>
        <source>&apos;%1&apos; could not be written: %2  The recording was kept; the unfinished file was removed.</source>
        <translation>«&#xa0;%1&#xa0;» n’a pas pu être écrit&#xa0;: %2  L’enregistrement a été conservé&#xa0;; le fichier inachevé a été supprimé.</translation>
    </message>
    <message>
        <source>%1 files cannot be written on this system.  Please choose another file type.</source>
        <translation>Les fichiers %1 ne peuvent pas être écrits sur ce système.  Choisissez un autre type de fichier.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--new-instance is given twice</source>
        <translation>--new-instance est indiqué deux fois</translation>
    </message>
    <message>
        <source>only one of --record, --stop and --toggle may be given</source>
        <translation>une seule des options --record, --stop et --toggle est permise</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>option inconnue %1</translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation>argument inattendu %1</translation>
    </message>
    <message>
        <source>--stop cannot be combined with --new-instance</source>
        <translation>--stop ne peut pas être combiné avec --new-instance</translation>
    </message>
    <message>
        <source>Usage: vantorel [--record | --stop | --toggle] [--new-instance]
</source>
        <translation>Utilisation&#xa0;: vantorel [--record | --stop | --toggle] [--new-instance]
</translation>
    </message>
    <message>
        <source>Try &apos;vantorel --help&apos; for more information.
</source>
        <translation>Essayez «&#xa0;vantorel --help&#xa0;» pour plus d’informations.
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
        <translation>Enregistre l’entrée de la carte son, début du morceau compris.

Sans option, démarre l’enregistreur, ou met au premier plan celui qui tourne.
  --record        lancer un enregistrement dans l’enregistreur en cours (en démarrer
                  un si aucun ne tourne)&#xa0;; sans effet s’il enregistre déjà
  --stop          arrêter l’enregistrement, comme le bouton Arrêter&#xa0;: la boîte de
                  dialogue de sauvegarde s’ouvre
  --toggle        appuyer sur Enregistrer/Arrêter&#xa0;: enregistrer au repos, arrêter
                  pendant l’enregistrement&#xa0;; à associer à un raccourci clavier pour
                  enregistrer depuis n’importe quelle application
  --new-instance  lancer un enregistreur distinct à côté de celui qui tourne
  --help          afficher ce texte
  --version       afficher la version
</translation>
    </message>
    <message>
        <source>cannot reach the running recorder: %1</source>
        <translation>impossible de joindre l’enregistreur en cours&#xa0;: %1</translation>
    </message>
    <message>
        <source>a recorder runs but does not answer on %1</source>
        <translation>un enregistreur tourne mais ne répond pas sur %1</translation>
    </message>
</context>
<context>
    <name>DataExchange</name>
    <message numerus="yes">
        <source>Please enter no more than %n characters.</source>
        <translation>
            <numerusform>Veuillez saisir au plus %n caractère.</numerusform>
            <numerusform>Veuillez saisir au plus %n caractères.</numerusform>
        </translation>
    </message>
    <message>
        <source>Please enter a positive integer.</source>
        <translation>Veuillez saisir un nombre entier positif.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Veuillez saisir un nombre entier compris entre %1 et %2.</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>%1 Help</source>
        <translation>Aide de %1</translation>
    </message>
    <message>
        <source>Unable to find the help file %1.  It belongs beside the program or in ../share/vantorel.</source>
        <translation>Le fichier d’aide %1 est introuvable.  Il doit se trouver à côté du programme ou dans ../share/vantorel.</translation>
    </message>
</context>
<context>
    <name>SaveConversion</name>
    <message>
        <source>the recording is not a WAV file of 44100 Hz, 16-bit stereo.</source>
        <translation>l’enregistrement n’est pas un fichier WAV 44100 Hz, 16 bits, stéréo.</translation>
    </message>
    <message>
        <source>the %1 encoder stopped with an error (%2).</source>
        <translation>l’encodeur %1 s’est arrêté sur une erreur (%2).</translation>
    </message>
    <message>
        <source>it cannot be read as a %1 file (%2).</source>
        <translation>il ne peut pas être lu comme fichier %1 (%2).</translation>
    </message>
    <message>
        <source>it does not give back exactly the samples of the recording.</source>
        <translation>il ne restitue pas exactement les échantillons de l’enregistrement.</translation>
    </message>
    <message>
        <source>its length differs from the recording&apos;s.</source>
        <translation>sa durée diffère de celle de l’enregistrement.</translation>
    </message>
    <message>
        <source>it does not hold two channels at the recording&apos;s rate.</source>
        <translation>il ne contient pas deux canaux à la fréquence de l’enregistrement.</translation>
    </message>
    <message>
        <source>one of its channels is silent where the recording&apos;s is not.</source>
        <translation>l’un de ses canaux est muet là où celui de l’enregistrement ne l’est pas.</translation>
    </message>
    <message>
        <source>its left and right channels are exchanged.</source>
        <translation>ses canaux gauche et droit sont inversés.</translation>
    </message>
    <message>
        <source>it does not sound like the recording.</source>
        <translation>il ne sonne pas comme l’enregistrement.</translation>
    </message>
</context>
<context>
    <name>SaveFormats</name>
    <message>
        <source>Wave Files</source>
        <translation>Fichiers WAV</translation>
    </message>
    <message>
        <source>WAV</source>
        <translation>WAV</translation>
    </message>
    <message>
        <source>FLAC Files</source>
        <translation>Fichiers FLAC</translation>
    </message>
    <message>
        <source>FLAC</source>
        <translation>FLAC</translation>
    </message>
    <message>
        <source>Opus Files</source>
        <translation>Fichiers Opus</translation>
    </message>
    <message>
        <source>Opus</source>
        <translation>Opus</translation>
    </message>
    <message>
        <source>Ogg Vorbis Files</source>
        <translation>Fichiers Ogg Vorbis</translation>
    </message>
    <message>
        <source>Ogg Vorbis</source>
        <translation>Ogg Vorbis</translation>
    </message>
    <message>
        <source>MP3 Files</source>
        <translation>Fichiers MP3</translation>
    </message>
    <message>
        <source>MP3</source>
        <translation>MP3</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Tous les fichiers</translation>
    </message>
</context>
<context>
    <name>SaveProgress</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>StatusTexts</name>
    <message>
        <source>Press &apos;Record&apos; to start recording</source>
        <translation>Appuyez sur «&#xa0;Enregistrer&#xa0;» pour commencer</translation>
    </message>
    <message>
        <source>Recording automatically shut off.</source>
        <translation>Enregistrement arrêté automatiquement.</translation>
    </message>
    <message>
        <source>Recording stopped at the WAV file size limit.</source>
        <translation>Enregistrement arrêté&#xa0;: taille WAV maximale.</translation>
    </message>
    <message>
        <source>Device stopped.  Capture resumes when back.</source>
        <translation>Périphérique arrêté.  Reprise dès son retour.</translation>
    </message>
    <message numerus="yes">
        <source>%1 · %n s buffered</source>
        <translation>
            <numerusform>%1 · %n s en tampon</numerusform>
            <numerusform>%1 · %n s en tampon</numerusform>
        </translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...</source>
        <translation>%1:%2 de musique enregistrée...</translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...  Lost: %3 ms</source>
        <translation>%1:%2 de musique enregistrée...  Perdu&#xa0;: %3 ms</translation>
    </message>
    <message>
        <source>%1:%2 of music recorded...  Lost: %3 s</source>
        <translation>%1:%2 de musique enregistrée...  Perdu&#xa0;: %3 s</translation>
    </message>
    <message>
        <source>Recording folder deleted.  Stop saves the take.</source>
        <translation>Dossier supprimé.  Arrêter sauvegarde la prise.</translation>
    </message>
    <message>
        <source>Recording folder moved.  Stop saves the take.</source>
        <translation>Dossier déplacé.  Arrêter sauvegarde la prise.</translation>
    </message>
    <message>
        <source>Waiting for “%1” to come back.</source>
        <translation>En attente du retour de «&#xa0;%1&#xa0;».</translation>
    </message>
    <message numerus="yes">
        <source>Disk slow: %n s waiting to be written</source>
        <translation>
            <numerusform>Disque lent&#xa0;: %n s en attente d’écriture</numerusform>
            <numerusform>Disque lent&#xa0;: %n s en attente d’écriture</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopping: %n s still to be written</source>
        <translation>
            <numerusform>Arrêt&#xa0;: encore %n s à écrire</numerusform>
            <numerusform>Arrêt&#xa0;: encore %n s à écrire</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 is silent.
Change it in Options.</source>
        <translation>%1 ne délivre que du silence.
Changez d’entrée dans Options.</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>&amp;About Vantorel...</source>
        <translation>À &amp;propos de Vantorel...</translation>
    </message>
</context>
</TS>

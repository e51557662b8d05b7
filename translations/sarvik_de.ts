<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Sarvik</source>
        <translation>Über Sarvik</translation>
    </message>
    <message>
        <source>Sarvik</source>
        <translation>Sarvik</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Copyright © Brannok GmbH. All rights reserved.</source>
        <translation>Copyright © Brannok GmbH. Alle Rechte vorbehalten.</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Sarvik release %1</source>
        <translation>Sarvik-Release %1</translation>
    </message>
</context>
<context>
    <name>CCaptureFeatures</name>
    <message>
        <source>Save Trace</source>
        <translation>Mitschnitt speichern</translation>
    </message>
    <message>
        <source>The trace could not be saved to %1: %2</source>
        <translation>Der Mitschnitt konnte nicht in %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <source>Record to File</source>
        <translation>In Datei aufzeichnen</translation>
    </message>
    <message>
        <source>pcapng capture (*.pcapng)</source>
        <translation>pcapng-Aufzeichnung (*.pcapng)</translation>
    </message>
    <message>
        <source>Recording could not start: %1</source>
        <translation>Die Aufzeichnung konnte nicht beginnen: %1</translation>
    </message>
    <message>
        <source>Stop &amp;Recording</source>
        <translation>Aufzeichnung s&amp;toppen</translation>
    </message>
    <message>
        <source>&amp;Record to File…</source>
        <translation>In Datei auf&amp;zeichnen…</translation>
    </message>
    <message numerus="yes">
        <source>Recorded %n packet(s) to %1</source>
        <translation>
            <numerusform>%n Paket in %1 aufgezeichnet</numerusform>
            <numerusform>%n Pakete in %1 aufgezeichnet</numerusform>
        </translation>
    </message>
    <message>
        <source>Recording stopped: %1</source>
        <translation>Aufzeichnung beendet: %1</translation>
    </message>
    <message>
        <source>Recording stopped</source>
        <translation>Aufzeichnung beendet</translation>
    </message>
    <message>
        <source>Recording stopped: %1
The link goes on; the files written so far are kept.</source>
        <translation>Aufzeichnung beendet: %1
Die Verbindung läuft weiter; die bisher geschriebenen Dateien bleiben erhalten.</translation>
    </message>
    <message numerus="yes">
        <source>Recording to %1: %n packet(s), %2</source>
        <translation>
            <numerusform>Aufzeichnung in %1: %n Paket, %2</numerusform>
            <numerusform>Aufzeichnung in %1: %n Pakete, %2</numerusform>
        </translation>
    </message>
    <message>
        <source>Open Capture</source>
        <translation>Aufzeichnung öffnen</translation>
    </message>
    <message>
        <source>pcapng capture (*.pcapng);;All files (*)</source>
        <translation>pcapng-Aufzeichnung (*.pcapng);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Reading %1…</source>
        <translation>%1 wird gelesen…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Opening %1 was cancelled</source>
        <translation>Das Öffnen von %1 wurde abgebrochen</translation>
    </message>
    <message>
        <source>%1 cannot be shown: it is not a Sarvik capture, or it is damaged.
%2</source>
        <translation>%1 kann nicht angezeigt werden: Es ist keine Sarvik-Aufzeichnung, oder die Datei ist beschädigt.
%2</translation>
    </message>
    <message numerus="yes">
        <source>Capture %1: %n packet(s); the last %2 of %3 rows are shown (the trace&apos;s row limit)</source>
        <translation>
            <numerusform>Aufzeichnung %1: %n Paket; die letzten %2 von %3 Zeilen werden angezeigt (Zeilengrenze des Mitschnitts)</numerusform>
            <numerusform>Aufzeichnung %1: %n Pakete; die letzten %2 von %3 Zeilen werden angezeigt (Zeilengrenze des Mitschnitts)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Capture %1: %n packet(s)</source>
        <translation>
            <numerusform>Aufzeichnung %1: %n Paket</numerusform>
            <numerusform>Aufzeichnung %1: %n Pakete</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 is damaged after its last complete packet; the packets before the damage are shown.
%2</source>
        <translation>%1 ist nach dem letzten vollständigen Paket beschädigt; die Pakete vor der Beschädigung werden angezeigt.
%2</translation>
    </message>
</context>
<context>
    <name>CCopy2ClipboardLabel</name>
    <message>
        <source>Copied to the clipboard: %1</source>
        <translation>In die Zwischenablage kopiert: %1</translation>
    </message>
    <message>
        <source>The device&apos;s unique identifier; a click copies it to the clipboard, and so does Ctrl+C when it has the focus</source>
        <translation>Die eindeutige Kennung des Geräts; ein Klick kopiert sie in die Zwischenablage, ebenso Strg+C, wenn sie den Fokus hat</translation>
    </message>
    <message>
        <source>Unique identifier of the device</source>
        <translation>Eindeutige Kennung des Geräts</translation>
    </message>
</context>
<context>
    <name>CFirmwareUpgrade</name>
    <message>
        <source>Product detection error</source>
        <translation>Fehler bei der Produkterkennung</translation>
    </message>
    <message>
        <source>The connected device couldn&apos;t be determined.</source>
        <translation>Das angeschlossene Gerät konnte nicht bestimmt werden.</translation>
    </message>
    <message>
        <source>Please restart the application and try again.</source>
        <translation>Bitte starten Sie das Programm neu und versuchen Sie es noch einmal.</translation>
    </message>
    <message>
        <source>Open Firmware Upgrade Package</source>
        <translation>Firmware-Aktualisierungspaket öffnen</translation>
    </message>
    <message>
        <source>Raw hex file (*.hex *.mhx)</source>
        <translation>Rohe Hex-Datei (*.hex *.mhx)</translation>
    </message>
    <message>
        <source>Firmware upgrade package (*.fwp)</source>
        <translation>Firmware-Aktualisierungspaket (*.fwp)</translation>
    </message>
    <message>
        <source>Any (*.*)</source>
        <translation>Alle Dateien (*.*)</translation>
    </message>
    <message>
        <source>Error loading firmware</source>
        <translation>Fehler beim Laden der Firmware</translation>
    </message>
    <message>
        <source>The following error occured while loading the firmware package:</source>
        <translation>Beim Laden des Firmware-Pakets ist folgender Fehler aufgetreten:</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;#009933&apos;&gt;Connected to target device&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;#009933&apos;&gt;Mit dem Zielgerät verbunden&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Switching device to programming mode ...</source>
        <translation>Gerät wird in den Programmiermodus geschaltet ...</translation>
    </message>
    <message>
        <source>Enabling firmware flasher of target device ...</source>
        <translation>Firmware-Flasher des Zielgeräts wird aktiviert ...</translation>
    </message>
    <message>
        <source>Erasing flash, do &lt;b&gt;not&lt;/b&gt; disconnect ...</source>
        <translation>Flash wird gelöscht, Verbindung &lt;b&gt;nicht&lt;/b&gt; trennen ...</translation>
    </message>
    <message>
        <source>Uploading firmware, do &lt;b&gt;not&lt;/b&gt; disconnect ...</source>
        <translation>Firmware wird übertragen, Verbindung &lt;b&gt;nicht&lt;/b&gt; trennen ...</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;#009933&apos;&gt;Upgrade successful, resetting device ...&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;#009933&apos;&gt;Aktualisierung erfolgreich, Gerät wird zurückgesetzt ...&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;Failed to switch device to programming mode!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Umschalten des Geräts in den Programmiermodus fehlgeschlagen!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;No valid answer from firmware flasher!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Keine gültige Antwort vom Firmware-Flasher!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;Failed to erase flash!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Löschen des Flash fehlgeschlagen!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;Failed to write data block to flash!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Schreiben eines Datenblocks in den Flash fehlgeschlagen!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Trying to reconnect ...</source>
        <translation>Neuer Verbindungsversuch ...</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;#009933&apos;&gt;All done, please close this window now&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;#009933&apos;&gt;Fertig, bitte schließen Sie jetzt dieses Fenster&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;Not connected to target device!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Nicht mit dem Zielgerät verbunden!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;No firmware loaded!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Keine Firmware geladen!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The connected device couldn&apos;t be determined.&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Das angeschlossene Gerät konnte nicht bestimmt werden.&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The firmware was read for another device, please load it again!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Die Firmware wurde für ein anderes Gerät gelesen, bitte laden Sie sie erneut!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The firmware holds no data to program!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Die Firmware enthält keine Daten zum Programmieren!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The firmware upload rate is not one the device knows, please choose another in Options!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Diese Baudrate für die Firmware-Übertragung kennt das Gerät nicht, bitte in den Optionen eine andere wählen!&lt;/font&gt;</translation>
    </message>
    <message>
        <source>The baudrate to upload the firmware is higher then the operating baudrate of the device.
For on-site programming it is highly advised to use an upload baudrate that is lower or equal to the operating baudrate of the device.</source>
        <translation>Die Baudrate für die Firmware-Übertragung ist höher als die Betriebsbaudrate des Geräts.
Für die Programmierung vor Ort wird dringend empfohlen, eine Übertragungsbaudrate zu verwenden, die kleiner oder gleich der Betriebsbaudrate des Geräts ist.</translation>
    </message>
    <message>
        <source>The firmware you loaded from the file isn&apos;t&apos; more recent then the one running on the device connected.
Downgrading a device is supported but not advised.</source>
        <translation>Die aus der Datei geladene Firmware ist nicht neuer als die auf dem angeschlossenen Gerät laufende.
Das Zurückstufen eines Geräts ist möglich, wird aber nicht empfohlen.</translation>
    </message>
    <message>
        <source>Make sure the device is connected properly and powerd by a failsafe supply. Do not disconnect or power off the device during programming! Any interruption of the programming sequence will leave the device in defective state.

Do you really want to continue ?</source>
        <translation>Stellen Sie sicher, dass das Gerät richtig angeschlossen ist und ausfallsicher versorgt wird. Trennen Sie das Gerät während der Programmierung nicht und schalten Sie es nicht aus! Jede Unterbrechung der Programmierung hinterlässt das Gerät in gestörtem Zustand.

Wollen Sie wirklich fortfahren?</translation>
    </message>
    <message>
        <source>Resuming in the firmware flasher of the device ...</source>
        <translation>Fortsetzen im Firmware-Flasher des Geräts ...</translation>
    </message>
    <message>
        <source>none loaded</source>
        <translation>keine geladen</translation>
    </message>
    <message>
        <source>%1 (raw S-records, no product named)</source>
        <translation>%1 (rohe S-Records, ohne Produktangabe)</translation>
    </message>
    <message>
        <source>%1, for the product %2</source>
        <translation>%1, für das Produkt %2</translation>
    </message>
    <message>
        <source>Firmware upgrade</source>
        <translation>Firmware-Aktualisierung</translation>
    </message>
    <message>
        <source>The device is left waiting in its firmware flasher: it cannot connect until an upgrade completes.</source>
        <translation>Das Gerät wartet weiter in seinem Firmware-Flasher: Es kann sich erst wieder verbinden, wenn eine Aktualisierung abgeschlossen ist.</translation>
    </message>
    <message>
        <source>To resume, open Upgrade Firmware again without connecting, tick &quot;Device waiting in its flasher&quot;, choose the device&apos;s product, load the firmware and press Program.</source>
        <translation>Zum Fortsetzen „Firmware aktualisieren“ ohne Verbindung erneut öffnen, „Gerät wartet im Flasher“ ankreuzen, das Produkt des Geräts wählen, die Firmware laden und „Programmieren“ drücken.</translation>
    </message>
    <message>
        <source>The firmware flasher did not answer.</source>
        <translation>Der Firmware-Flasher hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>The firmware flasher refused it.</source>
        <translation>Der Firmware-Flasher hat abgelehnt.</translation>
    </message>
    <message>
        <source>The line went away: the port took nothing more.</source>
        <translation>Die Leitung ist weg: Die Schnittstelle hat nichts mehr angenommen.</translation>
    </message>
    <message>
        <source>The port could not be opened: it is busy or gone.</source>
        <translation>Die Schnittstelle ließ sich nicht öffnen: Sie ist belegt oder fehlt.</translation>
    </message>
    <message>
        <source>The firmware changed during the upload: not every block was written.</source>
        <translation>Die Firmware hat sich während des Hochladens geändert: Nicht jeder Block wurde geschrieben.</translation>
    </message>
    <message>
        <source>The firmware holds no block to write.</source>
        <translation>Die Firmware enthält keinen Block zum Schreiben.</translation>
    </message>
    <message>
        <source>%1 of %2 bytes</source>
        <translation>%1 von %2 Bytes</translation>
    </message>
    <message>
        <source>%1 of %2 bytes, %3 left</source>
        <translation>%1 von %2 Bytes, noch %3</translation>
    </message>
    <message>
        <source>The firmware package is made for the product &apos;%1&apos;, but the connected device is a &apos;%2&apos;.
Programming another product&apos;s firmware may leave the device unusable.

Do you really want to continue ?</source>
        <translation>Das Firmware-Paket ist für das Produkt &apos;%1&apos; bestimmt, das angeschlossene Gerät ist aber ein &apos;%2&apos;.
Die Firmware eines anderen Produkts kann das Gerät unbrauchbar machen.

Wollen Sie wirklich fortfahren?</translation>
    </message>
    <message>
        <source>,</source>
        <extracomment>The digit group separator of the byte counts.</extracomment>
        <translation>.</translation>
    </message>
    <message>
        <source>holds a private key, which is never trusted (keep it elsewhere)</source>
        <translation>enthält einen privaten Schlüssel, dem nie vertraut wird (bewahren Sie ihn anderswo auf)</translation>
    </message>
    <message>
        <source>is not an Ed25519 public key</source>
        <translation>ist kein öffentlicher Ed25519-Schlüssel</translation>
    </message>
    <message>
        <source>holds no public key in PEM</source>
        <translation>enthält keinen öffentlichen Schlüssel in PEM</translation>
    </message>
    <message>
        <source>cannot be read</source>
        <translation>kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>the signature member is not in the form of a signature</source>
        <translation>das Signaturelement hat nicht die Form einer Signatur</translation>
    </message>
    <message>
        <source>the signature member is larger than any signature</source>
        <translation>das Signaturelement ist größer als jede Signatur</translation>
    </message>
    <message>
        <source>a member of the package occurs more than once</source>
        <translation>ein Element des Pakets kommt mehr als einmal vor</translation>
    </message>
    <message>
        <source>the signature does not match the manifest and the firmware</source>
        <translation>die Signatur passt nicht zu Manifest und Firmware</translation>
    </message>
    <message>
        <source>signed by a trusted key (%1, %2)</source>
        <translation>von einem vertrauenswürdigen Schlüssel signiert (%1, %2)</translation>
    </message>
    <message>
        <source>signed by an unknown key (%1)</source>
        <translation>von einem unbekannten Schlüssel signiert (%1)</translation>
    </message>
    <message>
        <source>not signed</source>
        <translation>nicht signiert</translation>
    </message>
    <message>
        <source>signature does not match (the package was changed after signing)</source>
        <translation>Signatur passt nicht (das Paket wurde nach dem Signieren verändert)</translation>
    </message>
    <message>
        <source>The firmware package is %1: nothing shows that it is the firmware its maker released. Continue only if you trust where it comes from.</source>
        <translation>Das Firmware-Paket ist %1: Nichts zeigt, dass es die Firmware ist, die ihr Hersteller freigegeben hat. Fahren Sie nur fort, wenn Sie seiner Herkunft vertrauen.</translation>
    </message>
    <message>
        <source>Programming refused: %1.</source>
        <translation>Programmieren abgelehnt: %1.</translation>
    </message>
    <message>
        <source>Only packages signed by a trusted key are programmed (Options, Firmware: signatures).</source>
        <translation>Programmiert werden nur Pakete, die ein vertrauenswürdiger Schlüssel signiert hat (Optionen, Firmware: Signaturen).</translation>
    </message>
    <message>
        <source>The trusted-keys folder %1 cannot be read.</source>
        <translation>Der Ordner der vertrauenswürdigen Schlüssel %1 kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Skipped in the trusted keys: %1 %2.</source>
        <translation>In den vertrauenswürdigen Schlüsseln übergangen: %1 %2.</translation>
    </message>
    <message>
        <source>Trusted keys: %1</source>
        <translation>Vertrauenswürdige Schlüssel: %1</translation>
    </message>
    <message>
        <source>Programming refused</source>
        <translation>Programmieren abgelehnt</translation>
    </message>
    <message>
        <source>Connecting again to read the version the device now runs…</source>
        <translation>Neue Verbindung, um die Version zu lesen, mit der das Gerät jetzt läuft…</translation>
    </message>
    <message>
        <source>Verified: the device now runs version %1, the version of the package.</source>
        <translation>Geprüft: Das Gerät läuft jetzt mit Version %1, der Version des Pakets.</translation>
    </message>
    <message>
        <source>The versions differ: the device now runs %1, the package holds %2. The upgrade did not take effect.</source>
        <translation>Die Versionen weichen ab: Das Gerät läuft jetzt mit %1, das Paket enthält %2. Das Update ist nicht wirksam geworden.</translation>
    </message>
    <message>
        <source>Upload progress</source>
        <translation>Fortschritt der Übertragung</translation>
    </message>
    <message>
        <source>Sarvik was ended during a firmware upgrade: the device at OSI 2 address %1 on %2 (%3) was left waiting in its firmware flasher.</source>
        <translation>Sarvik wurde während einer Firmware-Aktualisierung beendet: Das Gerät an OSI-2-Adresse %1 an %2 (%3) wartet seither in seinem Firmware-Flasher.</translation>
    </message>
    <message>
        <source>Resume opens Upgrade Firmware with &quot;Device waiting in its flasher&quot;, the product and the package %1; then press Program.</source>
        <translation>„Fortsetzen“ öffnet „Firmware aktualisieren“ mit „Gerät wartet im Flasher“, dem Produkt und dem Paket %1; dann „Programmieren“ drücken.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Forget it</source>
        <translation>Verwerfen</translation>
    </message>
    <message>
        <source>The answers of the firmware flasher were ambiguous, programming the flash again ...</source>
        <translation>Die Antworten des Firmware-Flashers waren mehrdeutig, der Flash wird erneut programmiert ...</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The flash may be incomplete: the answers of the firmware flasher could not be matched to the commands. The device waits in its flasher: program it again (Retry, or resume from the flasher).&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Der Flash ist möglicherweise unvollständig: Die Antworten des Firmware-Flashers ließen sich den Befehlen nicht zuordnen. Das Gerät wartet in seinem Flasher: Programmieren Sie es erneut (Wiederholen oder Fortsetzen im Flasher).&lt;/font&gt;</translation>
    </message>
    <message>
        <source>The firmware you loaded from the file may not be more recent than the one of the device: the device waits in its firmware flasher, so its version is unknown.
Downgrading a device is supported but not advised.</source>
        <translation>Die Firmware, die Sie aus der Datei geladen haben, ist möglicherweise nicht neuer als die des Geräts: Das Gerät wartet in seinem Firmware-Flasher, seine Version ist daher unbekannt.
Das Zurückstufen eines Geräts ist möglich, wird aber nicht empfohlen.</translation>
    </message>
    <message>
        <source>The version of the firmware file is unknown: a raw S-record file names none.</source>
        <translation>Die Version der Firmware-Datei ist unbekannt: Eine reine S-Record-Datei nennt keine.</translation>
    </message>
    <message>
        <source>The version of the device is unknown: no device is connected.</source>
        <translation>Die Version des Geräts ist unbekannt: Es ist kein Gerät verbunden.</translation>
    </message>
    <message>
        <source>Answers came late, early or twice, so they could not be matched to the commands.</source>
        <translation>Antworten kamen zu spät, zu früh oder doppelt und ließen sich daher den Befehlen nicht zuordnen.</translation>
    </message>
    <message>
        <source>The line did not fall quiet: bytes kept coming.</source>
        <translation>Die Leitung wurde nicht ruhig: Es kamen weiter Bytes.</translation>
    </message>
    <message>
        <source>Runs done again: %1 of %2.</source>
        <translation>Erneut ausgeführte Durchläufe: %1 von %2.</translation>
    </message>
    <message>
        <source>&lt;font color=&apos;red&apos;&gt;The firmware upgrade cannot run over a raw socket (socket://): the server keeps the link&apos;s 8E1 while the flasher needs 8N1 at the upload rate. Please use the server&apos;s RFC 2217 mode (rfc2217://)!&lt;/font&gt;</source>
        <translation>&lt;font color=&apos;red&apos;&gt;Die Firmware-Aktualisierung ist über einen rohen Socket (socket://) nicht möglich: Der Server behält die 8E1 der Verbindung, der Flasher braucht aber 8N1 mit der Übertragungsrate. Bitte den RFC-2217-Modus des Servers verwenden (rfc2217://)!&lt;/font&gt;</translation>
    </message>
</context>
<context>
    <name>CNetworkPort</name>
    <message>
        <source>unknown host %1 (%2)</source>
        <translation>unbekannter Rechner %1 (%2)</translation>
    </message>
    <message>
        <source>no answer from %1</source>
        <translation>keine Antwort von %1</translation>
    </message>
    <message>
        <source>%1 refused the connection (no server on that port)</source>
        <translation>%1 hat die Verbindung abgelehnt (kein Server an diesem Port)</translation>
    </message>
    <message>
        <source>cannot reach %1 (%2)</source>
        <translation>%1 ist nicht erreichbar (%2)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no rfc2217://HOST:PORT or socket://HOST:PORT</source>
        <translation>&quot;%1&quot; ist weder rfc2217://RECHNER:PORT noch socket://RECHNER:PORT</translation>
    </message>
    <message>
        <source>%1 did not answer the RFC 2217 negotiation; is it a raw socket (socket://)?</source>
        <translation>%1 hat auf die RFC-2217-Aushandlung nicht geantwortet; ist es ein roher Socket (socket://)?</translation>
    </message>
    <message>
        <source>%1 refused the RFC 2217 COM-PORT-OPTION; use socket:// for a raw server</source>
        <translation>%1 hat die RFC-2217-COM-PORT-OPTION abgelehnt; für einen rohen Server socket:// verwenden</translation>
    </message>
    <message>
        <source>%1 did not confirm the rate %2 bit/s</source>
        <translation>%1 hat die Rate %2 bit/s nicht bestätigt</translation>
    </message>
    <message>
        <source>%1 did not confirm the rate %2 bit/s (it answered %3 bit/s)</source>
        <translation>%1 hat die Rate %2 bit/s nicht bestätigt (Antwort: %3 bit/s)</translation>
    </message>
    <message>
        <source>waiting for %1 failed</source>
        <translation>das Warten auf %1 ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1 closed the connection</source>
        <translation>%1 hat die Verbindung geschlossen</translation>
    </message>
    <message>
        <source>%1 dropped the connection (%2)</source>
        <translation>%1 hat die Verbindung abgebrochen (%2)</translation>
    </message>
</context>
<context>
    <name>CRoundTripPlot</name>
    <message>
        <source>Round trips of the last minute</source>
        <translation>Umlaufzeiten der letzten Minute</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>-60 s</source>
        <translation>-60 s</translation>
    </message>
    <message>
        <source>now</source>
        <translation>jetzt</translation>
    </message>
</context>
<context>
    <name>CSerialPortList</name>
    <message>
        <source>serial %1</source>
        <translation>Seriennummer %1</translation>
    </message>
    <message>
        <source>built-in serial port</source>
        <translation>eingebaute serielle Schnittstelle</translation>
    </message>
</context>
<context>
    <name>CTraceFeed</name>
    <message numerus="yes">
        <source>Trace resumed: %n row(s) appended</source>
        <translation>
            <numerusform>Mitschnitt fortgesetzt: %n Zeile angefügt</numerusform>
            <numerusform>Mitschnitt fortgesetzt: %n Zeilen angefügt</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n row(s) dropped over the row limit</source>
        <translation>
            <numerusform>, %n Zeile über der Zeilengrenze verworfen</numerusform>
            <numerusform>, %n Zeilen über der Zeilengrenze verworfen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Trace paused: %n row(s) waiting</source>
        <translation>
            <numerusform>Mitschnitt angehalten: %n Zeile wartet</numerusform>
            <numerusform>Mitschnitt angehalten: %n Zeilen warten</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CTraceTableKeys</name>
    <message>
        <source>Trace</source>
        <translation>Mitschnitt</translation>
    </message>
</context>
<context>
    <name>CTrafficLightController</name>
    <message>
        <source>%1 lamp: %2</source>
        <translation>Signalgeber %1: %2</translation>
    </message>
    <message>
        <source>Intensity reported by the device: full</source>
        <translation>Vom Gerät gemeldete Helligkeit: voll</translation>
    </message>
    <message>
        <source>Intensity reported by the device: dim</source>
        <translation>Vom Gerät gemeldete Helligkeit: gedimmt</translation>
    </message>
    <message>
        <source>defective</source>
        <comment>lamp state</comment>
        <translation>gestört</translation>
    </message>
    <message>
        <source>flashing</source>
        <comment>lamp state</comment>
        <translation>blinkt</translation>
    </message>
    <message>
        <source>on</source>
        <comment>lamp state</comment>
        <translation>an</translation>
    </message>
    <message>
        <source>off</source>
        <comment>lamp state</comment>
        <translation>aus</translation>
    </message>
    <message>
        <source>Red</source>
        <comment>lamp colour</comment>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Yellow</source>
        <comment>lamp colour</comment>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Green</source>
        <comment>lamp colour</comment>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Yellow-red</source>
        <comment>lamp colour</comment>
        <translation>Rot-Gelb</translation>
    </message>
    <message>
        <source>The device did not act on the command within %1 s</source>
        <translation>Das Gerät hat den Befehl nicht innerhalb von %1 s ausgeführt</translation>
    </message>
</context>
<context>
    <name>CZELDeviceBridge</name>
    <message>
        <source>Command not sent: the device is busy, please try again</source>
        <translation>Befehl nicht gesendet: Das Gerät ist beschäftigt, bitte erneut versuchen</translation>
    </message>
    <message>
        <source>Command not sent: there is no link to the device</source>
        <translation>Befehl nicht gesendet: Es besteht keine Verbindung zum Gerät</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>unknown option &apos;{}&apos;</source>
        <translation>unbekannte Option &apos;{}&apos;</translation>
    </message>
    <message>
        <source>{} needs a value</source>
        <translation>{} braucht einen Wert</translation>
    </message>
    <message>
        <source>show this help</source>
        <translation>diese Hilfe anzeigen</translation>
    </message>
    <message>
        <source>show the version</source>
        <translation>die Version anzeigen</translation>
    </message>
    <message>
        <source>Try &apos;{}&apos; for more information.</source>
        <translation>Weitere Informationen mit &apos;{}&apos;.</translation>
    </message>
</context>
<context>
    <name>FWUpgradeDialog</name>
    <message>
        <source>Firmware upgrade</source>
        <translation>Firmware-Aktualisierung</translation>
    </message>
    <message>
        <source>Firmware file</source>
        <translation>Firmware-Datei</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>Datum:</translation>
    </message>
    <message>
        <source>Fingerprint:</source>
        <translation>Fingerabdruck:</translation>
    </message>
    <message>
        <source>Connected device</source>
        <translation>Angeschlossenes Gerät</translation>
    </message>
    <message>
        <source>Software version:</source>
        <translation>Softwareversion:</translation>
    </message>
    <message>
        <source>Hardware version:</source>
        <translation>Hardwareversion:</translation>
    </message>
    <message>
        <source>&amp;Load..</source>
        <translation>&amp;Laden..</translation>
    </message>
    <message>
        <source>&amp;Program</source>
        <translation>&amp;Programmieren</translation>
    </message>
    <message>
        <source>&amp;Retry</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>Datei:</translation>
    </message>
    <message>
        <source>none loaded</source>
        <translation>keine geladen</translation>
    </message>
    <message>
        <source>Without a link: the device was left in its firmware flasher. Choose its product, load the firmware and press Program; the upload starts at the flasher.</source>
        <translation>Ohne Verbindung: Das Gerät ist in seinem Firmware-Flasher geblieben. Wählen Sie sein Produkt, laden Sie die Firmware und drücken Sie „Programmieren“; die Übertragung beginnt beim Flasher.</translation>
    </message>
    <message>
        <source>Device &amp;waiting in its flasher</source>
        <translation>Gerät wartet im &amp;Flasher</translation>
    </message>
    <message>
        <source>Signature:</source>
        <translation>Signatur:</translation>
    </message>
</context>
<context>
    <name>FindDeviceDialog</name>
    <message>
        <source>Find Device</source>
        <translation>Gerät suchen</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Schnittstelle:</translation>
    </message>
    <message>
        <source>OSI 2 addresses</source>
        <translation>OSI-2-Adressen</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>Rates</source>
        <translation>Übertragungsraten</translation>
    </message>
    <message>
        <source>The configured rate</source>
        <translation>Die eingestellte Rate</translation>
    </message>
    <message>
        <source>Expected duration:</source>
        <translation>Erwartete Dauer:</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Rate</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>Answer time</source>
        <translation>Antwortzeit</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>&amp;Starten</translation>
    </message>
    <message>
        <source>S&amp;top</source>
        <translation>Sto&amp;ppen</translation>
    </message>
    <message>
        <source>Store the selected station&apos;s address and rate for Connect</source>
        <translation>Adresse und Rate der gewählten Station für „Verbinden“ speichern</translation>
    </message>
    <message>
        <source>&amp;Use Selected</source>
        <translation>Auswahl &amp;übernehmen</translation>
    </message>
    <message>
        <source>Port: %1</source>
        <translation>Schnittstelle: %1</translation>
    </message>
    <message>
        <source>Expected duration: %1 probes, at most %2 s</source>
        <translation>Erwartete Dauer: %1 Abfragen, höchstens %2 s</translation>
    </message>
    <message>
        <source>The first address must not be above the last.</source>
        <translation>Die erste Adresse darf nicht über der letzten liegen.</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Suche läuft...</translation>
    </message>
    <message>
        <source>%1 bit/s</source>
        <translation>%1 bit/s</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>The device %1 could not be opened.</source>
        <translation>Die Schnittstelle %1 konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Stopped; 1 station found.</source>
        <translation>Angehalten; 1 Station gefunden.</translation>
    </message>
    <message>
        <source>Stopped; %1 stations found.</source>
        <translation>Angehalten; %1 Stationen gefunden.</translation>
    </message>
    <message>
        <source>No station answered.</source>
        <translation>Keine Station hat geantwortet.</translation>
    </message>
    <message>
        <source>No station answered. Try &quot;Each of the seven rates&quot; to scan every rate.</source>
        <translation>Keine Station hat geantwortet. Mit „Jede der sieben Raten“ wird jede Rate abgesucht.</translation>
    </message>
    <message>
        <source>&amp;Each of the seven rates, 2400 to 115200 bit/s</source>
        <translation>&amp;Jede der sieben Raten, 2400 bis 115200 bit/s</translation>
    </message>
    <message>
        <source>The con&amp;figured rate, %1 bit/s</source>
        <translation>Die &amp;eingestellte Rate, %1 bit/s</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>1 station found. Double-click it or press Enter to use it.</source>
        <translation>1 Station gefunden. Doppelklick oder Eingabetaste übernimmt sie.</translation>
    </message>
    <message>
        <source>%1 stations found. Double-click one or press Enter to use the selected one.</source>
        <translation>%1 Stationen gefunden. Doppelklick oder Eingabetaste übernimmt die ausgewählte.</translation>
    </message>
    <message>
        <source>Stations found</source>
        <translation>Gefundene Stationen</translation>
    </message>
    <message>
        <source>Scan progress</source>
        <translation>Fortschritt der Suche</translation>
    </message>
    <message>
        <source>First OSI 2 address of the scan</source>
        <translation>Erste OSI-2-Adresse der Suche</translation>
    </message>
    <message>
        <source>Last OSI 2 address of the scan</source>
        <translation>Letzte OSI-2-Adresse der Suche</translation>
    </message>
    <message>
        <source>Scanning at the line&apos;s rate only: a raw socket (socket://) keeps the server&apos;s rate; use rfc2217:// to scan the other rates...</source>
        <translation>Suche nur mit der Rate der Leitung: Ein roher Socket (socket://) behält die Rate des Servers; für die anderen Raten rfc2217:// verwenden ...</translation>
    </message>
</context>
<context>
    <name>FlasherSyncDialog</name>
    <message>
        <source>Flasher Synchronization</source>
        <translation>Blinkgeber-Synchronisation</translation>
    </message>
    <message>
        <source>To start a new flasher synchronization cycle use one of the buttons below.</source>
        <translation>Mit einer der Schaltflächen unten starten Sie einen neuen Synchronisationszyklus der Blinkgeber.</translation>
    </message>
    <message>
        <source>&amp;Soft Sync</source>
        <translation>&amp;Sanft synchronisieren</translation>
    </message>
    <message>
        <source>&amp;Hard Sync</source>
        <translation>&amp;Hart synchronisieren</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Soft: the flashers align step by step over the configured soft cycles; the lamps keep flashing evenly.</source>
        <translation>Sanft: Die Blinkgeber gleichen sich schrittweise über die eingestellten Sanftzyklen an; die Signalgeber blinken dabei gleichmäßig weiter.</translation>
    </message>
    <message>
        <source>Hard: the flashers restart their cycle at once; a flash may be cut short.</source>
        <translation>Hart: Die Blinkgeber beginnen ihren Zyklus sofort neu; ein Blinken kann dabei verkürzt werden.</translation>
    </message>
</context>
<context>
    <name>LineStatisticsDock</name>
    <message>
        <source>%1 h %2 min %3 s</source>
        <translation>%1 h %2 min %3 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>Line Statistics</source>
        <translation>Leitungsstatistik</translation>
    </message>
    <message>
        <source>Telegrams sent</source>
        <translation>Gesendete Telegramme</translation>
    </message>
    <message>
        <source>Telegrams received</source>
        <translation>Empfangene Telegramme</translation>
    </message>
    <message>
        <source>Response time-outs</source>
        <translation>Antwort-Zeitüberschreitungen</translation>
    </message>
    <message>
        <source>Repetitions</source>
        <translation>Wiederholungen</translation>
    </message>
    <message>
        <source>Link losses</source>
        <translation>Verbindungsverluste</translation>
    </message>
    <message>
        <source>Link up for</source>
        <translation>Verbunden seit</translation>
    </message>
    <message>
        <source>Assembly errors</source>
        <translation>Empfangsfehler</translation>
    </message>
    <message>
        <source>Round trip, last %1 (ms)</source>
        <translation>Umlaufzeit, letzte %1 (ms)</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Median</source>
        <translation>Median</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>link down</source>
        <translation>keine Verbindung</translation>
    </message>
    <message>
        <source>Short</source>
        <comment>telegram kind: fixed length</comment>
        <translation>Kurz</translation>
    </message>
    <message>
        <source>Long</source>
        <comment>telegram kind: variable length</comment>
        <translation>Lang</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <comment>telegram kind: single character</comment>
        <translation>Quittung</translation>
    </message>
    <message>
        <source>Link</source>
        <comment>heading: the OSI 2 link&apos;s supervision</comment>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>&amp;Reset</source>
        <comment>sets the statistics back to zero</comment>
        <translation>&amp;Zurücksetzen</translation>
    </message>
    <message>
        <source>The 2 length indicators do not match</source>
        <translation>Die beiden Längenangaben stimmen nicht überein</translation>
    </message>
    <message>
        <source>Second start byte of long telegram not found</source>
        <translation>Zweites Startzeichen des Langtelegramms fehlt</translation>
    </message>
    <message>
        <source>Effective numer of data bytes does not match header</source>
        <translation>Tatsächliche Anzahl der Datenbytes passt nicht zum Kopf</translation>
    </message>
    <message>
        <source>Wrong checksum</source>
        <translation>Falsche Prüfsumme</translation>
    </message>
    <message>
        <source>Telegram end byte missing</source>
        <translation>Endezeichen des Telegramms fehlt</translation>
    </message>
    <message>
        <source>Data stream out of sync</source>
        <translation>Datenstrom nicht synchron</translation>
    </message>
</context>
<context>
    <name>MainStatusBar</name>
    <message>
        <source>Device versions</source>
        <translation>Geräteversionen</translation>
    </message>
    <message>
        <source>Offline: %1 is shown, not the device</source>
        <translation>Offline: %1 wird gezeigt, nicht das Gerät</translation>
    </message>
    <message>
        <source>Link up: the device answers</source>
        <translation>Verbindung steht: Das Gerät antwortet</translation>
    </message>
    <message>
        <source>Link down</source>
        <translation>Keine Verbindung</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sarvik - Brannok GmbH</source>
        <translation>Sarvik - Brannok GmbH</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>&amp;Extras</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Alt+X</source>
        <translation>Alt+X</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>C&amp;lear Log</source>
        <translation>Mitschnitt &amp;leeren</translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <translation>&amp;Trennen</translation>
    </message>
    <message>
        <source>Synchronize Flashers</source>
        <translation>Blinkgeber synchronisieren</translation>
    </message>
    <message>
        <source>Change the OSI 2 Address of the connected ZEL</source>
        <translation>Die OSI-2-Adresse des angeschlossenen ZEL ändern</translation>
    </message>
    <message>
        <source>Save the rows of the trace table to a file</source>
        <translation>Die Zeilen der Mitschnitttabelle in eine Datei speichern</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>&amp;Pause Trace</source>
        <translation>Mitschnitt &amp;anhalten</translation>
    </message>
    <message>
        <source>Stop adding rows to the trace table; the link keeps running</source>
        <translation>Keine Zeilen mehr an die Mitschnitttabelle anfügen; die Verbindung läuft weiter</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>Copy the selected trace rows as tab-separated text</source>
        <translation>Die gewählten Mitschnittzeilen als tabulatorgetrennten Text kopieren</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>Scan the line for the OSI 2 address and rate the controller answers at</source>
        <translation>Die Leitung nach OSI-2-Adresse und Rate absuchen, unter denen das Steuergerät antwortet</translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation>&amp;Alles auswählen</translation>
    </message>
    <message>
        <source>Ctrl+A</source>
        <translation>Ctrl+A</translation>
    </message>
    <message>
        <source>Device open failed</source>
        <translation>Öffnen der Schnittstelle fehlgeschlagen</translation>
    </message>
    <message>
        <source>The device %1 could not be opened.</source>
        <translation>Die Schnittstelle %1 konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Connecting to %1 at %2 bit/s…</source>
        <translation>Verbinde mit %1 bei %2 bit/s…</translation>
    </message>
    <message>
        <source>Version </source>
        <translation>Version </translation>
    </message>
    <message>
        <source>The new options are saved; the link was disconnected. Press Connect to use them.</source>
        <translation>Die neuen Einstellungen sind gespeichert; die Verbindung wurde getrennt. Mit „Verbinden“ werden sie wirksam.</translation>
    </message>
    <message>
        <source>Set OSI 2 Address</source>
        <translation>OSI-2-Adresse ändern</translation>
    </message>
    <message>
        <source>The device did not take the change (the link is down or a command is still being sent). The OSI 2 address was not changed.</source>
        <translation>Das Gerät hat die Änderung nicht angenommen (keine Verbindung, oder ein Befehl wird noch gesendet). Die OSI-2-Adresse wurde nicht geändert.</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Richtung</translation>
    </message>
    <message>
        <source>Timestamp</source>
        <translation>Zeitstempel</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Länge</translation>
    </message>
    <message>
        <source>Func. Group</source>
        <translation>Funktionsgr.</translation>
    </message>
    <message>
        <source>Application ID</source>
        <translation>Anwendungs-ID</translation>
    </message>
    <message>
        <source>Jobnumber</source>
        <translation>Auftragsnr.</translation>
    </message>
    <message>
        <source>Blockcount</source>
        <translation>Blockanzahl</translation>
    </message>
    <message>
        <source>Data</source>
        <translation>Daten</translation>
    </message>
    <message>
        <source>Frametype</source>
        <translation>Telegrammtyp</translation>
    </message>
    <message>
        <source>OSI3 Adr. ID</source>
        <translation>OSI3-Adr.-ID</translation>
    </message>
    <message>
        <source>PRM</source>
        <translation>PRM</translation>
    </message>
    <message>
        <source>FCB</source>
        <translation>FCB</translation>
    </message>
    <message>
        <source>FCV</source>
        <translation>FCV</translation>
    </message>
    <message>
        <source>ACD</source>
        <translation>ACD</translation>
    </message>
    <message>
        <source>DFC</source>
        <translation>DFC</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>Funktion</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Checksum</source>
        <translation>Prüfsumme</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>Hex dump (*.txt)</source>
        <translation>Hex-Auszug (*.txt)</translation>
    </message>
    <message>
        <source>Save Trace</source>
        <translation>Mitschnitt speichern</translation>
    </message>
    <message>
        <source>Trace saved to %1</source>
        <translation>Mitschnitt gespeichert in %1</translation>
    </message>
    <message>
        <source>&amp;Resume Trace</source>
        <translation>Mitschnitt &amp;fortsetzen</translation>
    </message>
    <message>
        <source>OSI 2 address %1 at %2 bit/s stored; Connect uses them.</source>
        <translation>OSI-2-Adresse %1 bei %2 bit/s gespeichert; „Verbinden“ verwendet sie.</translation>
    </message>
    <message>
        <source>Save Trace failed</source>
        <translation>Speichern des Mitschnitts fehlgeschlagen</translation>
    </message>
    <message>
        <source>The trace could not be saved to %1:
%2</source>
        <translation>Der Mitschnitt konnte nicht in %1 gespeichert werden:
%2</translation>
    </message>
    <message>
        <source>%1, %2 bit/s, OSI 2 address %3</source>
        <translation>%1, %2 bit/s, OSI-2-Adresse %3</translation>
    </message>
    <message>
        <source>Port %1, %2 bit/s, OSI 2 address %3, OSI 7 address %4</source>
        <translation>Schnittstelle %1, %2 bit/s, OSI-2-Adresse %3, OSI-7-Adresse %4</translation>
    </message>
    <message>
        <source>OSI 2 address changed to %1 — press Connect</source>
        <translation>OSI-2-Adresse auf %1 geändert — „Verbinden“ drücken</translation>
    </message>
    <message>
        <source>Link up: the device answers</source>
        <translation>Verbindung steht: Das Gerät antwortet</translation>
    </message>
    <message>
        <source>Link down</source>
        <translation>Keine Verbindung</translation>
    </message>
    <message>
        <source>Line &amp;Statistics</source>
        <translation>Leitungs&amp;statistik</translation>
    </message>
    <message>
        <source>&amp;Open Capture…</source>
        <translation>&amp;Aufzeichnung öffnen…</translation>
    </message>
    <message>
        <source>Show a recorded pcapng capture in the trace table</source>
        <translation>Eine aufgezeichnete pcapng-Datei in der Mitschnitttabelle zeigen</translation>
    </message>
    <message>
        <source>&amp;Record to File…</source>
        <translation>In Datei auf&amp;zeichnen…</translation>
    </message>
    <message>
        <source>Write every telegram to pcapng files as it passes</source>
        <translation>Jedes Telegramm beim Durchlauf in pcapng-Dateien schreiben</translation>
    </message>
    <message>
        <source>Command not sent: the soft cycle count %1 (%2) is outside %3 to %4; set it in the options</source>
        <translation>Befehl nicht gesendet: Die Zahl der Sanftzyklen %1 (%2) liegt außerhalb von %3 bis %4; bitte in den Einstellungen ändern</translation>
    </message>
    <message>
        <source>pcapng capture (*.pcapng)</source>
        <translation>pcapng-Aufzeichnung (*.pcapng)</translation>
    </message>
    <message>
        <source>the file could not be written</source>
        <translation>die Datei konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>&amp;Messages</source>
        <translation>&amp;Meldungen</translation>
    </message>
    <message>
        <source>Port %1 lost — Sarvik connects again when it is back</source>
        <translation>Port %1 verloren – Sarvik verbindet erneut, sobald er wieder da ist</translation>
    </message>
    <message>
        <source>Port %1 is back; connecting again</source>
        <translation>Port %1 ist wieder da; Verbindung wird neu aufgebaut</translation>
    </message>
    <message>
        <source>The new options are saved.</source>
        <translation>Die neuen Optionen sind gespeichert.</translation>
    </message>
    <message>
        <source>%1 — offline: %2</source>
        <translation>%1 – offline: %2</translation>
    </message>
    <message>
        <source>Back to the live trace: connect to the device again</source>
        <translation>Zurück zum laufenden Mitschnitt: erneut mit dem Gerät verbinden</translation>
    </message>
    <message>
        <source>Offline: showing the capture %1</source>
        <translation>Offline: Aufzeichnung %1 wird gezeigt</translation>
    </message>
    <message>
        <source>Firmware written; the port could not be opened again to check the version: press Connect</source>
        <translation>Firmware geschrieben; der Port ließ sich zur Prüfung der Version nicht wieder öffnen: Verbinden drücken</translation>
    </message>
    <message>
        <source>Firmware upgrade verified: the device runs %1</source>
        <translation>Firmware-Update geprüft: Das Gerät läuft mit %1</translation>
    </message>
    <message>
        <source>Firmware upgrade: the device runs %1, the package holds %2</source>
        <translation>Firmware-Update: Das Gerät läuft mit %1, das Paket enthält %2</translation>
    </message>
    <message>
        <source>No answer from the device — check cable, rate and OSI 2 address (or it waits in its flasher: Upgrade Firmware)</source>
        <translation>Keine Antwort vom Gerät — Kabel, Rate und OSI-2-Adresse prüfen (oder es wartet in seinem Firmware-Flasher: „Firmware aktualisieren“)</translation>
    </message>
    <message>
        <source>Link down: %1</source>
        <translation>Verbindung getrennt: %1</translation>
    </message>
    <message>
        <source>O&amp;ptions…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
    <message>
        <source>&amp;About…</source>
        <translation>&amp;Über Sarvik…</translation>
    </message>
    <message>
        <source>ZEL &amp;Remote Control…</source>
        <translation>ZEL-&amp;Fernbedienung…</translation>
    </message>
    <message>
        <source>&amp;Flasher Synchronization…</source>
        <translation>Blink&amp;geber synchronisieren…</translation>
    </message>
    <message>
        <source>Set &amp;OSI 2 Address…</source>
        <translation>&amp;OSI-2-Adresse ändern…</translation>
    </message>
    <message>
        <source>&amp;Upgrade Firmware…</source>
        <translation>Firmware &amp;aktualisieren…</translation>
    </message>
    <message>
        <source>&amp;Save Trace…</source>
        <translation>Mitschnitt &amp;speichern…</translation>
    </message>
    <message>
        <source>F&amp;ind Device…</source>
        <translation>Gerät &amp;suchen…</translation>
    </message>
</context>
<context>
    <name>MessagesDock</name>
    <message>
        <source>Messages</source>
        <translation>Meldungen</translation>
    </message>
    <message>
        <source>What the window said while the program runs, newest last</source>
        <translation>Was das Fenster seit dem Programmstart gemeldet hat, das Neueste zuletzt</translation>
    </message>
</context>
<context>
    <name>OptionSetting</name>
    <message>
        <source>the setting %1</source>
        <translation>die Einstellung %1</translation>
    </message>
    <message>
        <source>%1 takes %2, not &apos;%3&apos;</source>
        <translation>%1 erwartet %2, nicht &apos;%3&apos;</translation>
    </message>
    <message>
        <source>a rate of the line such as 9600</source>
        <translation>eine Übertragungsrate der Leitung wie 9600</translation>
    </message>
    <message>
        <source>an OSI 2 address 0 to 254</source>
        <translation>eine OSI-2-Adresse 0 bis 254</translation>
    </message>
    <message>
        <source>an OSI 7 address 0 to 255</source>
        <translation>eine OSI-7-Adresse 0 bis 255</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Device name</source>
        <translation>&amp;Gerätename</translation>
    </message>
    <message>
        <source>Ports &amp;present</source>
        <translation>&amp;Vorhandene Schnittstellen</translation>
    </message>
    <message>
        <source>The serial ports of this computer; choosing one puts its name into the device name.</source>
        <translation>Die seriellen Schnittstellen dieses Rechners; eine Auswahl trägt ihren Namen als Gerätenamen ein.</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>Akt&amp;ualisieren</translation>
    </message>
    <message>
        <source>Look for serial ports again (after plugging in an adapter)</source>
        <translation>Erneut nach seriellen Schnittstellen suchen (nach dem Einstecken eines Adapters)</translation>
    </message>
    <message>
        <source>&amp;Baudrate</source>
        <translation>&amp;Baudrate</translation>
    </message>
    <message>
        <source>Lines in visible trace</source>
        <translation>Zeilen im sichtbaren Mitschnitt</translation>
    </message>
    <message>
        <source>Flasher Configuration</source>
        <translation>Blinkgeber-Konfiguration</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Soft Cycles</source>
        <translation>Sanftzyklen</translation>
    </message>
    <message>
        <source>If enabled, any further received actual values for broken images will not be handled. The image will remain broken until reported good again.</source>
        <translation>Wenn eingeschaltet, werden weitere Istwerte gestörter Signalbilder nicht verarbeitet. Das Signalbild bleibt gestört, bis es wieder als in Ordnung gemeldet wird.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Warning messages</source>
        <translation>Warnmeldungen</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Sprache des Systems</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>&amp;Sprache</translation>
    </message>
    <message>
        <source>A changed language takes effect on the next start of Sarvik.</source>
        <translation>Eine geänderte Sprache wird beim nächsten Start von Sarvik wirksam.</translation>
    </message>
    <message>
        <source>&amp;General</source>
        <translation>A&amp;llgemein</translation>
    </message>
    <message>
        <source>No serial port found</source>
        <translation>Keine serielle Schnittstelle gefunden</translation>
    </message>
    <message>
        <source>Choose a port to use it</source>
        <translation>Schnittstelle zum Übernehmen wählen</translation>
    </message>
    <message>
        <source>OK is not available: %1 must be a number from %2 to %3.</source>
        <translation>OK ist gesperrt: %1 muss eine Zahl von %2 bis %3 sein.</translation>
    </message>
    <message>
        <source>Lines in visible trace (Trace)</source>
        <translation>Zeilen im sichtbaren Mitschnitt (Mitschnitt)</translation>
    </message>
    <message>
        <source>OSI 2 Address (Target)</source>
        <translation>OSI-2-Adresse (Zielgerät)</translation>
    </message>
    <message>
        <source>OSI 7 (DE) Address (Target)</source>
        <translation>OSI-7-(DE-)Adresse (Zielgerät)</translation>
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
        <source>TLS OSI &amp;7</source>
        <translation>TLS OSI &amp;7</translation>
    </message>
    <message>
        <source>TLS OSI &amp;2</source>
        <translation>TLS OSI &amp;2</translation>
    </message>
    <message>
        <source>IEC 870 (&amp;raw serial)</source>
        <translation>IEC 870 (seriell, &amp;roh)</translation>
    </message>
    <message>
        <source>OSI &amp;2 Address</source>
        <translation>OSI-&amp;2-Adresse</translation>
    </message>
    <message>
        <source>OSI &amp;7 (DE) Address</source>
        <translation>OSI-&amp;7-(DE-)Adresse</translation>
    </message>
    <message>
        <source>Use OSI2 &amp;broadcast address</source>
        <translation>OSI-2-&amp;Rundrufadresse verwenden</translation>
    </message>
    <message>
        <source>Use OSI7 broa&amp;dcast address</source>
        <translation>OSI-7-Rundrufadresse &amp;verwenden</translation>
    </message>
    <message>
        <source>Firmware of device is more recent then &amp;update</source>
        <translation>Firmware des Geräts ist neuer als die Ak&amp;tualisierung</translation>
    </message>
    <message>
        <source>Firmware upload at &amp;high baudrate</source>
        <translation>Firmware-Übertragung mit &amp;hoher Baudrate</translation>
    </message>
    <message>
        <source>&amp;Programming starts</source>
        <translation>&amp;Programmierung beginnt</translation>
    </message>
    <message>
        <source>Record to File</source>
        <translation>In Datei aufzeichnen</translation>
    </message>
    <message>
        <source>Size per &amp;file</source>
        <translation>Größe je &amp;Datei</translation>
    </message>
    <message>
        <source>A new file is started when the current one reaches this size; 0 writes one file without limit.</source>
        <translation>Eine neue Datei wird begonnen, wenn die aktuelle diese Größe erreicht; 0 schreibt eine Datei ohne Grenze.</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>Keine Grenze</translation>
    </message>
    <message>
        <source> MiB</source>
        <translation> MiB</translation>
    </message>
    <message>
        <source>&amp;Number of files</source>
        <translation>An&amp;zahl der Dateien</translation>
    </message>
    <message>
        <source>When the ring holds this many files, the oldest is replaced; 0 keeps every file.</source>
        <translation>Hält der Ring so viele Dateien, wird die älteste ersetzt; 0 behält jede Datei.</translation>
    </message>
    <message>
        <source>Keep all</source>
        <translation>Alle behalten</translation>
    </message>
    <message>
        <source>Signatures</source>
        <translation>Signaturen</translation>
    </message>
    <message>
        <source>If disabled, a package signed by an unknown key or not signed at all is programmed after a warning. A signature that does not match is always refused.</source>
        <translation>Wenn deaktiviert, wird ein Paket, das ein unbekannter Schlüssel oder niemand signiert hat, nach einer Warnung programmiert. Eine Signatur, die nicht passt, wird immer abgelehnt.</translation>
    </message>
    <message>
        <source>Folder of the Ed25519 public keys (PEM) whose signatures are trusted; empty: the default folder</source>
        <translation>Ordner der öffentlichen Ed25519-Schlüssel (PEM), deren Signaturen vertraut wird; leer: der Standardordner</translation>
    </message>
    <message>
        <source>Program only packages &amp;signed by a trusted key</source>
        <translation>Nur Pakete programmieren, die ein vertrauenswürdiger Schlüssel &amp;signiert hat</translation>
    </message>
    <message>
        <source>C&amp;ycle Period</source>
        <translation>Z&amp;ykluszeit</translation>
    </message>
    <message>
        <source>&amp;Baudrate for firmware upload</source>
        <translation>&amp;Baudrate für die Firmware-Übertragung</translation>
    </message>
    <message>
        <source>%1 (serial device server)</source>
        <translation>%1 (serieller Geräteserver)</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Added to every answer time-out on a network port (rfc2217://, socket://), for the round trip to the server; a local port keeps its timing.</source>
        <translation>Wird an einem Netzwerkport (rfc2217://, socket://) zu jeder Antwortzeit hinzugefügt, für den Weg zum Server und zurück; ein lokaler Port behält seine Zeiten.</translation>
    </message>
    <message>
        <source>E&amp;xtra delay on a network port</source>
        <translation>&amp;Zusätzliche Wartezeit an einem Netzwerkport</translation>
    </message>
    <message>
        <source>&amp;Interface</source>
        <translation>S&amp;chnittstelle</translation>
    </message>
    <message>
        <source>&amp;Trace</source>
        <translation>&amp;Mitschnitt</translation>
    </message>
    <message>
        <source>Trace le&amp;vel</source>
        <translation>Mitschnitte&amp;bene</translation>
    </message>
    <message>
        <source>T&amp;arget</source>
        <translation>Zi&amp;elgerät</translation>
    </message>
    <message>
        <source>If enabled, the target&apos;s functional group 254 will receive receive a configuration frame (TLS 33) to assign the physical channel to the OSI7 (DE) address.</source>
        <translation>Wenn eingeschaltet, erhält die Funktionsgruppe 254 des Zielgeräts ein Konfigurationstelegramm (TLS 33), das den physikalischen Kanal der OSI-7-(DE-)Adresse zuordnet.</translation>
    </message>
    <message>
        <source>Assign address on &amp;link up</source>
        <translation>Adresse bei Verbindungsaufbau &amp;zuweisen</translation>
    </message>
    <message>
        <source>B&amp;ehaviour</source>
        <translation>Verhalte&amp;n</translation>
    </message>
    <message>
        <source>Ignore actual &amp;values for defective images</source>
        <translation>Istwerte gestörter Signalbilder &amp;ignorieren</translation>
    </message>
    <message>
        <source>Fir&amp;mware</source>
        <translation>&amp;Firmware</translation>
    </message>
    <message>
        <source>Trusted &amp;keys folder</source>
        <translation>Ordner der &amp;vertrauenswürdigen Schlüssel</translation>
    </message>
</context>
<context>
    <name>PortOpenError</name>
    <message>
        <source>no such device (is the adapter plugged in, is the name right?)</source>
        <translation>kein solches Gerät (ist der Adapter eingesteckt, stimmt der Name?)</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>permission denied; join the group %1 (sudo usermod -aG %1 $USER) and log in again</source>
        <translation>Zugriff verweigert; treten Sie der Gruppe %1 bei (sudo usermod -aG %1 $USER) und melden Sie sich neu an</translation>
    </message>
    <message>
        <source>in use by %1 (process %2)</source>
        <translation>belegt von %1 (Prozess %2)</translation>
    </message>
    <message>
        <source>in use by another program</source>
        <translation>von einem anderen Programm belegt</translation>
    </message>
    <message>
        <source>not a serial device</source>
        <translation>keine serielle Schnittstelle</translation>
    </message>
    <message>
        <source>input/output error (no hardware behind the port, or the adapter failed)</source>
        <translation>Ein-/Ausgabefehler (keine Hardware hinter der Schnittstelle, oder der Adapter ist ausgefallen)</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
</context>
<context>
    <name>SetOSI2AddressDialog</name>
    <message>
        <source>Set OSI 2 Address</source>
        <translation>OSI-2-Adresse ändern</translation>
    </message>
    <message>
        <source>This will change the OSI 2 address of the ZEL and
reset it. The Sarvik will disconnect and then
be reconfigured to use the new OSI 2 address.</source>
        <translation>Damit wird die OSI-2-Adresse des ZEL geändert und das
Gerät zurückgesetzt. Sarvik trennt die Verbindung und
verwendet danach die neue OSI-2-Adresse.</translation>
    </message>
    <message>
        <source>New OSI 2 &amp;Address</source>
        <translation>Neue OSI-2-A&amp;dresse</translation>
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
        <source>Enter cancels. Alt+O (OK) sends the new address and resets the device.</source>
        <translation>Die Eingabetaste bricht ab. Alt+O (OK) sendet die neue Adresse und setzt das Gerät zurück.</translation>
    </message>
</context>
<context>
    <name>WarnAbortDialog</name>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>&amp;Continue</source>
        <translation>&amp;Fortfahren</translation>
    </message>
    <message>
        <source>&amp;Abort</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Don&apos;t show this message in future</source>
        <translation>Diese Meldung künftig &amp;nicht mehr anzeigen</translation>
    </message>
</context>
<context>
    <name>WarnDialog</name>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Don&apos;t show this message in future</source>
        <translation>Diese Meldung künftig &amp;nicht mehr anzeigen</translation>
    </message>
</context>
<context>
    <name>ZELVisualDialog</name>
    <message>
        <source>Automatic setpoint</source>
        <translation>Automatischer Sollwert</translation>
    </message>
    <message>
        <source>Current (mA)</source>
        <translation>Lampenstrom (mA)</translation>
    </message>
    <message>
        <source>&amp;OFF</source>
        <translation>&amp;AUS</translation>
    </message>
    <message>
        <source>R&amp;efresh</source>
        <translation>A&amp;ktualisieren</translation>
    </message>
    <message>
        <source>Intensity</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Intensity reported by the device: dim</source>
        <translation>Vom Gerät gemeldete Helligkeit: gedimmt</translation>
    </message>
    <message>
        <source>Intensity: dim or full</source>
        <translation>Helligkeit: gedimmt oder voll</translation>
    </message>
    <message>
        <source>%1 lamp current: %2 mA</source>
        <translation>Lampenstrom %1: %2 mA</translation>
    </message>
    <message>
        <source>No link to the device: connect to use the controls.</source>
        <translation>Keine Verbindung zum Gerät: zum Bedienen verbinden.</translation>
    </message>
    <message>
        <source>Currents read at %1</source>
        <translation>Lampenströme gelesen um %1</translation>
    </message>
    <message>
        <source>Dim</source>
        <comment>intensity of the lamps</comment>
        <translation>Gedimmt</translation>
    </message>
    <message>
        <source>Full</source>
        <comment>intensity of the lamps</comment>
        <translation>Voll</translation>
    </message>
    <message>
        <source>Red</source>
        <comment>lamp colour</comment>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Yellow</source>
        <comment>lamp colour</comment>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Green</source>
        <comment>lamp colour</comment>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Alt+R</source>
        <comment>key of the red lamp</comment>
        <translation>Alt+R</translation>
    </message>
    <message>
        <source>Alt+L</source>
        <comment>key of the yellow-red lamp</comment>
        <translation>Alt+L</translation>
    </message>
    <message>
        <source>Alt+Y</source>
        <comment>key of the yellow lamp</comment>
        <translation>Alt+G</translation>
    </message>
    <message>
        <source>Alt+G</source>
        <comment>key of the green lamp</comment>
        <translation>Alt+N</translation>
    </message>
    <message>
        <source>Red on (%1)</source>
        <translation>Rot an (%1)</translation>
    </message>
    <message>
        <source>Yellow-red on (%1)</source>
        <translation>Rot-Gelb an (%1)</translation>
    </message>
    <message>
        <source>Flashing yellow (%1, or click); steady yellow (%2, or Shift+click); yellow flasher (%3, or Ctrl+click)</source>
        <translation>Gelbblinken (%1 oder Klick); Dauergelb (%2 oder Umschalt+Klick); Gelbblinker (%3 oder Strg+Klick)</translation>
    </message>
    <message>
        <source>Green on (%1)</source>
        <translation>Grün an (%1)</translation>
    </message>
    <message>
        <source>Read the lamp currents again</source>
        <translation>Lampenströme erneut lesen</translation>
    </message>
    <message>
        <source>Sets red on. %1, or Space on this button.</source>
        <translation>Schaltet Rot an. %1 oder die Leertaste auf dieser Schaltfläche.</translation>
    </message>
    <message>
        <source>Sets yellow-red on. %1, or Space on this button.</source>
        <translation>Schaltet Rot-Gelb an. %1 oder die Leertaste auf dieser Schaltfläche.</translation>
    </message>
    <message>
        <source>Sets flashing yellow: %1, or Space on this button. Steady yellow: %2, or Shift+Space. Yellow flasher: %3, or Ctrl+Space.</source>
        <translation>Schaltet Gelbblinken: %1 oder die Leertaste auf dieser Schaltfläche. Dauergelb: %2 oder Umschalt+Leertaste. Gelbblinker: %3 oder Strg+Leertaste.</translation>
    </message>
    <message>
        <source>Sets green on. %1, or Space on this button.</source>
        <translation>Schaltet Grün an. %1 oder die Leertaste auf dieser Schaltfläche.</translation>
    </message>
    <message>
        <source>ZEL Remote Control</source>
        <translation>ZEL-Fernbedienung</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Allow firmware upgrade from raw HEX files</source>
        <translation>Firmware-Aktualisierung aus rohen HEX-Dateien erlauben</translation>
    </message>
    <message>
        <source>Show this help and exit</source>
        <translation>Diese Hilfe anzeigen und beenden</translation>
    </message>
    <message>
        <source>Show the version and exit</source>
        <translation>Die Version anzeigen und beenden</translation>
    </message>
    <message>
        <source>Sarvik connects this PC over a serial line to a ZEL traffic-light controller (TLS).</source>
        <translation>Sarvik verbindet diesen PC über eine serielle Leitung mit einem ZEL-Ampelsteuergerät (TLS).</translation>
    </message>
    <message>
        <source>Try &apos;sarvik --help&apos; for more information.</source>
        <translation>Weitere Informationen mit &apos;sarvik --help&apos;.</translation>
    </message>
</context>
<context>
    <name>sarvik-fw</name>
    <message>
        <source>package refused</source>
        <translation>Paket abgelehnt</translation>
    </message>
    <message>
        <source>no link</source>
        <translation>keine Verbindung</translation>
    </message>
    <message>
        <source>unknown product</source>
        <translation>unbekanntes Produkt</translation>
    </message>
    <message>
        <source>other product</source>
        <translation>anderes Produkt</translation>
    </message>
    <message>
        <source>not newer</source>
        <translation>nicht neuer</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>abgelehnt</translation>
    </message>
    <message>
        <source>dry run</source>
        <translation>Probelauf</translation>
    </message>
    <message>
        <source>written</source>
        <translation>geschrieben</translation>
    </message>
    <message>
        <source>written, not verified</source>
        <translation>geschrieben, nicht geprüft</translation>
    </message>
    <message>
        <source>written, no link after reset</source>
        <translation>geschrieben, keine Verbindung nach dem Rücksetzen</translation>
    </message>
    <message>
        <source>written, version differs</source>
        <translation>geschrieben, Version weicht ab</translation>
    </message>
    <message>
        <source>Device %1 now runs version %2</source>
        <translation>Gerät %1 läuft jetzt mit Version %2</translation>
    </message>
    <message>
        <source>done</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source>--devices: cannot read &apos;%1&apos;</source>
        <translation>--devices: &apos;%1&apos; kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>more than NAME, RATE and LIST</source>
        <translation>mehr als NAME, RATE und LIST</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is no rate of the line such as 9600</source>
        <translation>&apos;%1&apos; ist keine Übertragungsrate der Leitung wie 9600</translation>
    </message>
    <message>
        <source>--devices: &apos;%1&apos; names no port</source>
        <translation>--devices: &apos;%1&apos; nennt keine Schnittstelle</translation>
    </message>
    <message>
        <source>more than one package given</source>
        <translation>mehr als ein Paket angegeben</translation>
    </message>
    <message>
        <source>no package given</source>
        <translation>kein Paket angegeben</translation>
    </message>
    <message>
        <source>a rate of the device&apos;s flasher from 4800 to 115200</source>
        <translation>eine Übertragungsrate des Firmware-Flashers des Geräts von 4800 bis 115200</translation>
    </message>
    <message>
        <source>--in-flasher needs --product (%1)</source>
        <translation>--in-flasher braucht --product (%1)</translation>
    </message>
    <message>
        <source>--product takes one of %1, not &apos;%2&apos;</source>
        <translation>--product erwartet eines von %1, nicht &apos;%2&apos;</translation>
    </message>
    <message>
        <source>--product names the product of a device in its flasher (--in-flasher)</source>
        <translation>--product nennt das Produkt eines Geräts, das im Firmware-Flasher wartet (--in-flasher)</translation>
    </message>
    <message>
        <source>--device takes a device name</source>
        <translation>--device erwartet einen Gerätenamen</translation>
    </message>
    <message>
        <source>a device name</source>
        <translation>einen Gerätenamen</translation>
    </message>
    <message>
        <source>the port &apos;%1&apos; is named twice</source>
        <translation>die Schnittstelle &apos;%1&apos; ist doppelt angegeben</translation>
    </message>
    <message>
        <source>--in-flasher takes one device a port: a flasher has no address</source>
        <translation>--in-flasher nimmt ein Gerät je Schnittstelle: ein Firmware-Flasher hat keine Adresse</translation>
    </message>
    <message>
        <source>--report takes a file name</source>
        <translation>--report erwartet einen Dateinamen</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Schnittstelle</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>Kennung</translation>
    </message>
    <message>
        <source>Old version</source>
        <translation>Alte Version</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>Neue Version</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>not done</source>
        <translation>nicht ausgeführt</translation>
    </message>
    <message>
        <source>cannot write the report &apos;%1&apos;: %2</source>
        <translation>der Bericht &apos;%1&apos; kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Package version: %1</source>
        <translation>Paketversion:    %1</translation>
    </message>
    <message>
        <source>Product:         %1</source>
        <translation>Produkt:         %1</translation>
    </message>
    <message>
        <source>Version:         %1</source>
        <translation>Version:         %1</translation>
    </message>
    <message>
        <source>Date:            %1</source>
        <translation>Datum:           %1</translation>
    </message>
    <message>
        <source>Fingerprint:     %1</source>
        <translation>Fingerabdruck:   %1</translation>
    </message>
    <message>
        <source>Total size:      %1 bytes</source>
        <translation>Gesamtgröße:     %1 Bytes</translation>
    </message>
    <message>
        <source>Segments:        %1</source>
        <translation>Segmente:        %1</translation>
    </message>
    <message>
        <source>Blocks:</source>
        <translation>Blöcke:</translation>
    </message>
    <message>
        <source>Block count:     %1</source>
        <translation>Anzahl Blöcke:   %1</translation>
    </message>
    <message>
        <source>--address-mode takes 0 or 1</source>
        <translation>--address-mode erwartet 0 oder 1</translation>
    </message>
    <message>
        <source>more than one file given</source>
        <translation>mehr als eine Datei angegeben</translation>
    </message>
    <message>
        <source>no file given</source>
        <translation>keine Datei angegeben</translation>
    </message>
    <message>
        <source>load a firmware upgrade package (or raw S-record file) and print it</source>
        <translation>ein Firmware-Aktualisierungspaket (oder eine reine S-Record-Datei) laden und anzeigen</translation>
    </message>
    <message>
        <source>write a firmware upgrade package from an S-record file</source>
        <translation>ein Firmware-Aktualisierungspaket aus einer S-Record-Datei schreiben</translation>
    </message>
    <message>
        <source>upgrade the firmware of devices on a serial line</source>
        <translation>die Firmware von Geräten an einer seriellen Leitung aktualisieren</translation>
    </message>
    <message>
        <source>Usage: sarvik-fw COMMAND [OPTIONS]

Commands:
</source>
        <translation>Aufruf: sarvik-fw BEFEHL [OPTIONEN]

Befehle:
</translation>
    </message>
    <message>
        <source>
Run &apos;sarvik-fw COMMAND --help&apos; for the options of a command.
</source>
        <translation>
&apos;sarvik-fw BEFEHL --help&apos; zeigt die Optionen eines Befehls.
</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>kein Befehl angegeben</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>unbekannter Befehl &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1 is not UTF-8</source>
        <translation>%1 ist kein UTF-8</translation>
    </message>
    <message>
        <source>%1 holds a control character</source>
        <translation>%1 enthält ein Steuerzeichen</translation>
    </message>
    <message>
        <source>%1 holds a character a manifest cannot hold</source>
        <translation>%1 enthält ein Zeichen, das ein Manifest nicht aufnehmen kann</translation>
    </message>
    <message>
        <source>more than one firmware file given</source>
        <translation>mehr als eine Firmware-Datei angegeben</translation>
    </message>
    <message>
        <source>--product, --version and --date are required</source>
        <translation>--product, --version und --date sind erforderlich</translation>
    </message>
    <message>
        <source>no firmware file given</source>
        <translation>keine Firmware-Datei angegeben</translation>
    </message>
    <message>
        <source>no output given (-o OUT.fwp)</source>
        <translation>keine Ausgabe angegeben (-o OUT.fwp)</translation>
    </message>
    <message>
        <source>-o takes a file name</source>
        <translation>-o erwartet einen Dateinamen</translation>
    </message>
    <message>
        <source>--version takes dot-separated numbers such as 1.2.3, not &apos;%1&apos;</source>
        <translation>--version erwartet durch Punkte getrennte Zahlen wie 1.2.3, nicht &apos;%1&apos;</translation>
    </message>
    <message>
        <source>output &apos;%1&apos; exists and is not a regular file</source>
        <translation>die Ausgabe &apos;%1&apos; existiert und ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>output &apos;%1&apos; is the input</source>
        <translation>die Ausgabe &apos;%1&apos; ist die Eingabe</translation>
    </message>
    <message>
        <source>output &apos;%1&apos; exists (--force replaces it)</source>
        <translation>die Ausgabe &apos;%1&apos; existiert (--force ersetzt sie)</translation>
    </message>
    <message>
        <source>Failed to build the manifest</source>
        <translation>Das Manifest konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>Failed to write package &apos;%1&apos;: %2</source>
        <translation>Das Paket &apos;%1&apos; konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>%1 (--allow-other-product goes on)</source>
        <translation>%1 (--allow-other-product fährt fort)</translation>
    </message>
    <message>
        <source>warning: %1</source>
        <translation>Warnung: %1</translation>
    </message>
    <message>
        <source>the device at OSI 2 address %1 on %2 is left in its flasher; resume with: %3</source>
        <translation>das Gerät an OSI-2-Adresse %1 an %2 bleibt in seinem Firmware-Flasher; fortsetzen mit: %3</translation>
    </message>
    <message>
        <source>Dry run: would write %1 bytes in %2 blocks (version %3 over %4), erase 0x%5; nothing sent</source>
        <translation>Probelauf: würde %1 Bytes in %2 Blöcken schreiben (Version %3 über %4), Löschen mit 0x%5; nichts gesendet</translation>
    </message>
    <message>
        <source>interrupted: %1</source>
        <translation>unterbrochen: %1</translation>
    </message>
    <message>
        <source>interrupted before the switch: the device at OSI 2 address %1 still runs its old firmware</source>
        <translation>vor dem Umschalten unterbrochen: Das Gerät an OSI-2-Adresse %1 läuft weiter mit seiner alten Firmware</translation>
    </message>
    <message>
        <source>Upgrades the firmware of ZEL controllers with the sequence of the window&apos;s Upgrade Firmware:
connects over TLS, identifies the device, checks the package against it, switches the device
to its flasher, erases, writes every block, resets, then connects again and compares the
version the device reports with the package&apos;s. Several ports (--device given more than once,
or --devices) are upgraded at the same time; the addresses on one port in turn. Defaults come
from the settings the window uses.
</source>
        <translation>Aktualisiert die Firmware von ZEL-Steuergeräten mit dem Ablauf von „Firmware aktualisieren“ im
Fenster: verbindet über TLS, erkennt das Gerät, prüft das Paket dagegen, schaltet das Gerät in
seinen Firmware-Flasher, löscht, schreibt jeden Block, setzt zurück, verbindet dann erneut und
vergleicht die Version, die das Gerät meldet, mit der des Pakets. Mehrere Schnittstellen
(--device mehrfach angegeben oder --devices) werden gleichzeitig aktualisiert, die Adressen an
einer Schnittstelle nacheinander. Die Vorgaben stammen aus den Einstellungen des Fensters.
</translation>
    </message>
    <message>
        <source>serial device of a line; may be given several times (default: the
setting interface/device)</source>
        <translation>serielle Schnittstelle einer Leitung; mehrfach möglich (Vorgabe: die
Einstellung interface/device)</translation>
    </message>
    <message>
        <source>ports one a line: NAME [RATE|- [LIST]] (rate and addresses as --baud, --osi2)</source>
        <translation>Schnittstellen, eine je Zeile: NAME [RATE|- [LIST]] (Rate und Adressen
wie --baud, --osi2)</translation>
    </message>
    <message>
        <source>TLS rate in bit/s (default: the setting interface/baudrate)</source>
        <translation>TLS-Übertragungsrate in bit/s (Vorgabe: die Einstellung interface/baudrate)</translation>
    </message>
    <message>
        <source>OSI 2 addresses, e.g. 1,2,5-8, upgraded in turn (default: address/osi2)</source>
        <translation>OSI-2-Adressen, z. B. 1,2,5-8, nacheinander aktualisiert (Vorgabe:
address/osi2)</translation>
    </message>
    <message>
        <source>OSI 7 address (default: the setting address/osi7)</source>
        <translation>OSI-7-Adresse (Vorgabe: die Einstellung address/osi7)</translation>
    </message>
    <message>
        <source>rate of the upload in bit/s (default: the setting firmware/baudrate)</source>
        <translation>Übertragungsrate des Hochladens in bit/s (Vorgabe: die Einstellung
firmware/baudrate)</translation>
    </message>
    <message>
        <source>PACKAGE is a raw S-record file (as the window&apos;s --allow-raw-hex)</source>
        <translation>PACKAGE ist eine reine S-Record-Datei (wie --allow-raw-hex des Fensters)</translation>
    </message>
    <message>
        <source>go on when the package is not newer than the device&apos;s firmware</source>
        <translation>fortfahren, auch wenn das Paket nicht neuer als die Firmware des Geräts ist</translation>
    </message>
    <message>
        <source>go on when the manifest names another product</source>
        <translation>fortfahren, auch wenn das Manifest ein anderes Produkt nennt</translation>
    </message>
    <message>
        <source>stop after the checks and say what would be done</source>
        <translation>nach den Prüfungen anhalten und sagen, was getan würde</translation>
    </message>
    <message>
        <source>reconnect after the reset and compare the version (the default)</source>
        <translation>nach dem Rücksetzen erneut verbinden und die Version vergleichen (Vorgabe)</translation>
    </message>
    <message>
        <source>do not reconnect after the reset</source>
        <translation>nach dem Rücksetzen nicht erneut verbinden</translation>
    </message>
    <message>
        <source>the device waits in its flasher (a failed or interrupted upgrade):
open the port at the upload rate and start at the enquiry</source>
        <translation>das Gerät wartet in seinem Firmware-Flasher (eine fehlgeschlagene oder
unterbrochene Aktualisierung): die Schnittstelle mit der Rate des
Hochladens öffnen und bei der Anfrage beginnen</translation>
    </message>
    <message>
        <source>the product of a device in its flasher (zel-002, zel-003)</source>
        <translation>das Produkt eines Geräts im Firmware-Flasher (zel-002, zel-003)</translation>
    </message>
    <message>
        <source>write a JSON report of the run (also when it is interrupted)</source>
        <translation>einen JSON-Bericht des Laufs schreiben (auch bei einer Unterbrechung)</translation>
    </message>
    <message>
        <source>no progress, only the results and errors</source>
        <translation>kein Fortschritt, nur die Ergebnisse und Fehler</translation>
    </message>
    <message>
        <source>Device %1: %2, identifier %3, hardware %4, software %5</source>
        <translation>Gerät %1: %2, Kennung %3, Hardware %4, Software %5</translation>
    </message>
    <message>
        <source>the device at OSI 2 address %1 is of no known product</source>
        <translation>das Gerät an OSI-2-Adresse %1 ist kein bekanntes Produkt</translation>
    </message>
    <message>
        <source>the firmware package is made for the product &apos;%1&apos;, but the connected device is a &apos;%2&apos; (--allow-other-product goes on)</source>
        <translation>das Firmware-Paket ist für das Produkt &apos;%1&apos; gemacht, das verbundene Gerät ist aber ein &apos;%2&apos; (--allow-other-product fährt fort)</translation>
    </message>
    <message>
        <source>the firmware package is made for the product &apos;%1&apos;, whose %2-bit addresses the connected &apos;%3&apos; cannot take</source>
        <translation>das Firmware-Paket ist für das Produkt &apos;%1&apos; gemacht, dessen %2-Bit-Adressen das verbundene &apos;%3&apos; nicht aufnehmen kann</translation>
    </message>
    <message>
        <source>the package&apos;s version %1 is not newer than the device&apos;s %2 (--allow-downgrade goes on)</source>
        <translation>die Version %1 des Pakets ist nicht neuer als die %2 des Geräts (--allow-downgrade fährt fort)</translation>
    </message>
    <message>
        <source>the upgrade cannot start (refusal %1)</source>
        <translation>die Aktualisierung kann nicht beginnen (Ablehnung %1)</translation>
    </message>
    <message>
        <source>after the reset: %1</source>
        <translation>nach dem Rücksetzen: %1</translation>
    </message>
    <message>
        <source>the device reports version %1, the package holds %2</source>
        <translation>das Gerät meldet Version %1, das Paket enthält %2</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>no link to OSI 2 address %1 on %2</source>
        <translation>keine Verbindung zu OSI-2-Adresse %1 an %2</translation>
    </message>
    <message>
        <source>the device at OSI 2 address %1 did not report its versions</source>
        <translation>das Gerät an OSI-2-Adresse %1 hat seine Versionen nicht gemeldet</translation>
    </message>
    <message>
        <source>accept a plain S-record file (as the option allow-raw-hex does)</source>
        <translation>eine reine S-Record-Datei annehmen (wie die Option allow-raw-hex)</translation>
    </message>
    <message>
        <source>0: S2/S8 records, 24-bit addresses; 1: S3/S7, 32-bit (default: as the records)</source>
        <translation>0: S2/S8-Records, 24-Bit-Adressen; 1: S3/S7, 32 Bit (Vorgabe: wie die
Records)</translation>
    </message>
    <message>
        <source>also list every block as the upgrade sends it (at most 32 bytes)</source>
        <translation>auch jeden Block so auflisten, wie die Aktualisierung ihn sendet (höchstens
32 Bytes)</translation>
    </message>
    <message>
        <source>product text of the manifest</source>
        <translation>Produkttext des Manifests</translation>
    </message>
    <message>
        <source>firmware version, dot-separated numbers such as 1.2.3</source>
        <translation>Firmware-Version, durch Punkte getrennte Zahlen wie 1.2.3</translation>
    </message>
    <message>
        <source>release date, free text</source>
        <translation>Ausgabedatum, freier Text</translation>
    </message>
    <message>
        <source>release notes (empty if not given)</source>
        <translation>Versionshinweise (leer, wenn nicht angegeben)</translation>
    </message>
    <message>
        <source>address mode for the check (default: 1 if the first data record is S3)</source>
        <translation>Adressmodus für die Prüfung (Vorgabe: 1, wenn der erste Daten-Record S3
ist)</translation>
    </message>
    <message>
        <source>the package to write (written whole or not at all)</source>
        <translation>das zu schreibende Paket (ganz oder gar nicht geschrieben)</translation>
    </message>
    <message>
        <source>{} needs a file</source>
        <translation>{} braucht eine Datei</translation>
    </message>
    <message>
        <source>replace OUT if it exists (a regular file that is not the input)</source>
        <translation>OUT ersetzen, wenn es existiert (eine gewöhnliche Datei, die nicht die
Eingabe ist)</translation>
    </message>
    <message>
        <source>Exit status: 0 written, 1 the firmware or package failed (its message is printed), 2 wrong usage.
</source>
        <translation>Rückgabewert: 0 geschrieben, 1 Firmware oder Paket fehlerhaft (ihre Meldung wird
ausgegeben), 2 falscher Aufruf.
</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>angehalten</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>beendet</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>wartet</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>verbindet</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is no list of addresses 0 to 254 such as 1,2,5-8</source>
        <translation>&apos;%1&apos; ist keine Liste von Adressen 0 bis 254 wie 1,2,5-8</translation>
    </message>
    <message>
        <source>addresses 0 to 254 such as 1,2,5-8</source>
        <translation>Adressen 0 bis 254 wie 1,2,5-8</translation>
    </message>
    <message>
        <source>show the version</source>
        <translation>die Version anzeigen</translation>
    </message>
    <message>
        <source>All done: the device restarts with the new firmware</source>
        <translation>Fertig: Das Gerät startet mit der neuen Firmware neu</translation>
    </message>
    <message>
        <source>Usage: sarvik-fw flash [--device NAME]... [--devices FILE] [--baud RATE] [--osi2 LIST]
                       [--osi7 N] [--upload-baud RATE] [--raw-hex] [--allow-downgrade]
                       [--allow-other-product] [--dry-run] [--no-verify] [--quiet]
                       [--report FILE] [--in-flasher --product NAME]
                       [--trust PATH]... [--require-signature] PACKAGE
</source>
        <translation>Aufruf: sarvik-fw flash [--device NAME]... [--devices FILE] [--baud RATE] [--osi2 LIST]
                        [--osi7 N] [--upload-baud RATE] [--raw-hex] [--allow-downgrade]
                        [--allow-other-product] [--dry-run] [--no-verify] [--quiet]
                        [--report FILE] [--in-flasher --product NAME]
                        [--trust PATH]... [--require-signature] PACKAGE
</translation>
    </message>
    <message>
        <source>signature refused</source>
        <translation>Signatur abgelehnt</translation>
    </message>
    <message>
        <source>Usage: sarvik-fw inspect FILE [--raw-hex] [--address-mode 0|1] [--blocks]
                        [--trust PATH]...
</source>
        <translation>Aufruf: sarvik-fw inspect FILE [--raw-hex] [--address-mode 0|1] [--blocks]
                         [--trust PATH]...
</translation>
    </message>
    <message>
        <source>Loads FILE exactly as the firmware upgrade does and prints the package version, product,
version, date, fingerprint, signature, total size and the segments (start address and
length). The signature is checked against the trusted keys: the folder of the setting
firmware/trustedkeys and every --trust PATH.
</source>
        <translation>Lädt FILE genau so wie die Firmware-Aktualisierung und zeigt Paketversion, Produkt, Version,
Datum, Fingerabdruck, Signatur, Gesamtgröße und die Segmente (Anfangsadresse und Länge).
Die Signatur wird gegen die vertrauenswürdigen Schlüssel geprüft: den Ordner der Einstellung
firmware/trustedkeys und jeden --trust PATH.
</translation>
    </message>
    <message>
        <source>Exit status: 0 loaded, 1 the file was refused (its message is printed), 2 wrong usage,
10 the signature does not match (the package was changed after signing).
</source>
        <translation>Rückgabewert: 0 geladen, 1 die Datei wurde abgelehnt (ihre Meldung wird ausgegeben),
2 falscher Aufruf, 10 die Signatur passt nicht (das Paket wurde nach dem Signieren verändert).
</translation>
    </message>
    <message>
        <source>Usage: sarvik-fw keygen -o NAME
</source>
        <translation>Aufruf: sarvik-fw keygen -o NAME
</translation>
    </message>
    <message>
        <source>Makes an Ed25519 key pair for signing firmware upgrade packages (pack --sign NAME.pem):
NAME.pem, the private key, readable by its owner only (mode 0600), and NAME.pub.pem, the
public key to put into the trusted-keys folder of each machine that is to trust the
packages. Neither file is replaced: an existing one is an error. The private key is never
printed.
</source>
        <translation>Erzeugt ein Ed25519-Schlüsselpaar zum Signieren von Firmware-Aktualisierungspaketen
(pack --sign NAME.pem): NAME.pem, den privaten Schlüssel, nur für seinen Besitzer lesbar
(Modus 0600), und NAME.pub.pem, den öffentlichen Schlüssel für den Ordner der
vertrauenswürdigen Schlüssel jedes Rechners, der den Paketen vertrauen soll. Keine der
Dateien wird ersetzt: eine vorhandene ist ein Fehler. Der private Schlüssel wird nie
ausgegeben.
</translation>
    </message>
    <message>
        <source>the key pair&apos;s file name without .pem</source>
        <translation>Dateiname des Schlüsselpaars ohne .pem</translation>
    </message>
    <message>
        <source>Exit status: 0 written, 1 the key could not be made or written, 2 wrong usage.
</source>
        <translation>Rückgabewert: 0 geschrieben, 1 der Schlüssel konnte nicht erzeugt oder geschrieben werden,
2 falscher Aufruf.
</translation>
    </message>
    <message>
        <source>keygen takes no operand, only -o NAME</source>
        <translation>keygen nimmt keinen Operanden, nur -o NAME</translation>
    </message>
    <message>
        <source>no output given (-o NAME)</source>
        <translation>keine Ausgabe angegeben (-o NAME)</translation>
    </message>
    <message>
        <source>&apos;%1&apos; exists already</source>
        <translation>&apos;%1&apos; gibt es schon</translation>
    </message>
    <message>
        <source>cannot write the key &apos;%1&apos;: %2</source>
        <translation>der Schlüssel &apos;%1&apos; kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Private key: %1 (keep it secret; pack --sign %1)</source>
        <translation>Privater Schlüssel:    %1 (halten Sie ihn geheim; pack --sign %1)</translation>
    </message>
    <message>
        <source>Public key:  %1 (put it into the trusted-keys folder)</source>
        <translation>Öffentlicher Schlüssel: %1 (in den Ordner der vertrauenswürdigen Schlüssel legen)</translation>
    </message>
    <message>
        <source>Key id:      %1</source>
        <translation>Schlüssel-ID:          %1</translation>
    </message>
    <message>
        <source>make an Ed25519 key pair for signing packages</source>
        <translation>ein Ed25519-Schlüsselpaar zum Signieren von Paketen erzeugen</translation>
    </message>
    <message>
        <source>Usage: sarvik-fw pack --product P --version V --date D [--notes TEXT]
                      [--address-mode 0|1] [--sign KEY] [--force] FIRMWARE.mhx
                      -o OUT.fwp
</source>
        <translation>Aufruf: sarvik-fw pack --product P --version V --date D [--notes TEXT]
                       [--address-mode 0|1] [--sign KEY] [--force] FIRMWARE.mhx
                       -o OUT.fwp
</translation>
    </message>
    <message>
        <source>sign with the Ed25519 private key in PEM (openssl genpkey -algorithm
ed25519, or sarvik-fw keygen)</source>
        <translation>mit dem privaten Ed25519-Schlüssel in PEM signieren (openssl genpkey
-algorithm ed25519 oder sarvik-fw keygen)</translation>
    </message>
    <message>
        <source>{} needs a key file</source>
        <translation>{} braucht eine Schlüsseldatei</translation>
    </message>
    <message>
        <source>Failed to sign: %1</source>
        <translation>Signieren fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Signed with the key %1</source>
        <translation>Signiert mit dem Schlüssel %1</translation>
    </message>
    <message>
        <source>also trust the Ed25519 public key in PEM of a file, or those of a
folder; may be given several times (beside the setting
firmware/trustedkeys)</source>
        <translation>auch dem öffentlichen Ed25519-Schlüssel in PEM einer Datei oder denen
eines Ordners vertrauen; mehrfach möglich (neben der Einstellung
firmware/trustedkeys)</translation>
    </message>
    <message>
        <source>{} needs a file or folder</source>
        <translation>{} braucht eine Datei oder einen Ordner</translation>
    </message>
    <message>
        <source>refuse a package not signed by a trusted key (default: the setting
firmware/requiresignature)</source>
        <translation>ein Paket ablehnen, das kein vertrauenswürdiger Schlüssel signiert hat
(Vorgabe: die Einstellung firmware/requiresignature)</translation>
    </message>
    <message>
        <source>--trust: &apos;%1&apos; is no file or folder that can be read</source>
        <translation>--trust: &apos;%1&apos; ist keine lesbare Datei und kein lesbarer Ordner</translation>
    </message>
    <message>
        <source>the trusted-keys folder &apos;%1&apos; cannot be read</source>
        <translation>der Ordner der vertrauenswürdigen Schlüssel &apos;%1&apos; kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>trusted keys: &apos;%1&apos; skipped: %2</source>
        <translation>vertrauenswürdige Schlüssel: &apos;%1&apos; übergangen: %2</translation>
    </message>
    <message>
        <source>Signature:       %1</source>
        <translation>Signatur:        %1</translation>
    </message>
    <message>
        <source>--require-signature or the setting %1 is on</source>
        <translation>--require-signature oder die Einstellung %1 ist eingeschaltet</translation>
    </message>
    <message>
        <source>Writes a firmware upgrade package (zip) holding FIRMWARE.mhx as &quot;firmware.mhx&quot; and a
&quot;manifest.xml&quot; of package version 1.0 with the MD5 fingerprint, then loads the package
as the upgrade would to check it. With --sign a third member &quot;package.sig&quot; holds the
Ed25519 signature of both and the key&apos;s id. The package is written to a temporary file
beside OUT, checked and synced, then renamed to OUT: OUT is the old file or a checked new
one, never anything else.
</source>
        <translation>Schreibt ein Firmware-Aktualisierungspaket (zip) mit FIRMWARE.mhx als &quot;firmware.mhx&quot; und
einem &quot;manifest.xml&quot; der Paketversion 1.0 mit dem MD5-Fingerabdruck und lädt das Paket dann
zur Prüfung so, wie die Aktualisierung es täte. Mit --sign enthält ein drittes Element
&quot;package.sig&quot; die Ed25519-Signatur beider und die ID des Schlüssels. Das Paket wird in eine
temporäre Datei neben OUT geschrieben, geprüft und auf den Datenträger gebracht, dann in OUT
umbenannt: OUT ist die alte Datei oder eine geprüfte neue, nie etwas anderes.
</translation>
    </message>
    <message>
        <source>--devices: &apos;%1&apos; is not a regular file</source>
        <translation>--devices: &apos;%1&apos; ist keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>--devices: &apos;%1&apos; is larger than %2 KiB</source>
        <translation>--devices: &apos;%1&apos; ist größer als %2 KiB</translation>
    </message>
    <message>
        <source>--devices: &apos;%1&apos; names more than %2 ports, the most one run upgrades at once</source>
        <translation>--devices: &apos;%1&apos; nennt mehr als %2 Schnittstellen, mehr als ein Lauf auf einmal aktualisiert</translation>
    </message>
    <message>
        <source>the ports &apos;%1&apos; and &apos;%2&apos; are the same device</source>
        <translation>die Schnittstellen &apos;%1&apos; und &apos;%2&apos; sind dasselbe Gerät</translation>
    </message>
    <message>
        <source>--report: &apos;%1&apos; is a link to nothing (%2)</source>
        <translation>--report: &apos;%1&apos; ist eine Verknüpfung ins Leere (%2)</translation>
    </message>
    <message>
        <source>--report: &apos;%1&apos; is &apos;%2&apos;, an input of this run</source>
        <translation>--report: &apos;%1&apos; ist &apos;%2&apos;, eine Eingabe dieses Laufs</translation>
    </message>
    <message>
        <source>--report: &apos;%1&apos; exists and is not a regular file, a FIFO or a terminal</source>
        <translation>--report: &apos;%1&apos; existiert und ist weder eine gewöhnliche Datei noch eine FIFO noch ein Terminal</translation>
    </message>
    <message>
        <source>--report: no file can be made in the folder &apos;%1&apos; (%2)</source>
        <translation>--report: im Ordner &apos;%1&apos; lässt sich keine Datei anlegen (%2)</translation>
    </message>
    <message>
        <source>interrupted after the upgrade completed: the device at OSI 2 address %1 on %2 is written and reset; its version was not checked (Connect shows it)</source>
        <translation>nach abgeschlossener Aktualisierung unterbrochen: Das Gerät an OSI-2-Adresse %1 an %2 ist beschrieben und zurückgesetzt; seine Version wurde nicht geprüft („Verbinden“ zeigt sie)</translation>
    </message>
    <message>
        <source>stopping: the device at OSI 2 address %1 is written and resets; waiting for the reset&apos;s end (at most %2 s); a second signal ends at once</source>
        <translation>Anhalten: Das Gerät an OSI-2-Adresse %1 ist beschrieben und wird zurückgesetzt; Warten auf das Ende des Rücksetzens (höchstens %2 s); ein zweites Signal beendet sofort</translation>
    </message>
    <message>
        <source>stopping: waiting for the erase&apos;s answer (at most %1 s); a second signal ends at once and leaves the device in its flasher</source>
        <translation>Anhalten: Warten auf die Antwort auf das Löschen (höchstens %1 s); ein zweites Signal beendet sofort und lässt das Gerät in seinem Firmware-Flasher</translation>
    </message>
    <message>
        <source>stopping: waiting for the answer to the block in flight (at most %1 s); a second signal ends at once and leaves the device in its flasher</source>
        <translation>Anhalten: Warten auf die Antwort auf den gesendeten Block (höchstens %1 s); ein zweites Signal beendet sofort und lässt das Gerät in seinem Firmware-Flasher</translation>
    </message>
    <message>
        <source>the device at OSI 2 address %1 on %2 may be waiting in its flasher (an upgrade that did not end, or a lost reset); then resume with: %3%4</source>
        <translation>das Gerät an OSI-2-Adresse %1 an %2 wartet womöglich in seinem Firmware-Flasher (eine nicht beendete Aktualisierung oder ein verlorenes Rücksetzen); dann fortsetzen mit: %3%4</translation>
    </message>
    <message>
        <source> (PRODUCT: one of %1)</source>
        <translation> (PRODUCT: eines von %1)</translation>
    </message>
    <message>
        <source>the flasher on %1 did not answer at %2 bit/s: the device may be running normally (Connect shows it), or its flasher listens at another rate (change --upload-baud)</source>
        <translation>der Firmware-Flasher an %1 hat bei %2 bit/s nicht geantwortet: Das Gerät läuft womöglich normal („Verbinden“ zeigt es), oder sein Firmware-Flasher hört auf eine andere Rate (--upload-baud ändern)</translation>
    </message>
    <message>
        <source>%1 (if the device is no %2, change --product: one of %3)</source>
        <translation>%1 (wenn das Gerät kein %2 ist, --product ändern: eines von %3)</translation>
    </message>
    <message>
        <source>Device %1 written and reset, not verified (--no-verify): if it does not connect again, it waits in its flasher</source>
        <translation>Gerät %1 beschrieben und zurückgesetzt, nicht geprüft (--no-verify): Wenn es sich nicht wieder verbindet, wartet es in seinem Firmware-Flasher</translation>
    </message>
    <message>
        <source>the port %1 could not be opened for the flasher: it is busy (another program has it) or gone</source>
        <translation>die Schnittstelle %1 ließ sich für den Firmware-Flasher nicht öffnen: Sie ist belegt (ein anderes Programm hat sie) oder fehlt</translation>
    </message>
    <message>
        <source>Exit status:
  0  done (every device)         5  link not established or device not identified
  1  package refused at loading  6  switch to the flasher failed
  2  wrong usage                 7  the flasher failed (enquiry, erase or a block)
  3  package for another product 8  the device does not report the package&apos;s version
  4  package not newer           9  interrupted (SIGINT, SIGTERM, SIGHUP)
  10 signature refused: it does not match, or a trusted key&apos;s is required
  11 every device done, but the report could not be written
  (several devices: the code of the first that failed)
</source>
        <translation>Rückgabewert:
  0  fertig (jedes Gerät)
  1  Paket beim Laden abgelehnt
  2  falscher Aufruf
  3  Paket für ein anderes Produkt
  4  Paket nicht neuer
  5  keine Verbindung aufgebaut oder Gerät nicht erkannt
  6  Umschalten in den Firmware-Flasher fehlgeschlagen
  7  der Firmware-Flasher ist gescheitert (Anfrage, Löschen oder ein Block)
  8  das Gerät meldet nicht die Version des Pakets
  9  unterbrochen (SIGINT, SIGTERM, SIGHUP)
  10 Signatur abgelehnt: sie passt nicht, oder die eines vertrauenswürdigen Schlüssels ist verlangt
  11 jedes Gerät fertig, aber der Bericht konnte nicht geschrieben werden
  (mehrere Geräte: der Wert des ersten, das scheiterte)
</translation>
    </message>
    <message>
        <source>cannot open %1</source>
        <translation>%1 kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>the firmware upgrade cannot run over a raw socket (socket://): the server keeps the link&apos;s 8E1 while the flasher needs 8N1 at the upload rate; use the server&apos;s RFC 2217 mode (rfc2217://)</source>
        <translation>die Firmware-Aktualisierung ist über einen rohen Socket (socket://) nicht möglich: der Server behält die 8E1 der Verbindung, der Flasher braucht aber 8N1 mit der Übertragungsrate; bitte den RFC-2217-Modus des Servers verwenden (rfc2217://)</translation>
    </message>
    <message>
        <source>added to every answer time-out on a network port (rfc2217://,
socket://) (default: the setting interface/extradelayms)</source>
        <translation>zu jeder Antwortzeit an einem Netzwerkport (rfc2217://,
socket://) hinzugefügt (Vorgabe: die Einstellung interface/extradelayms)</translation>
    </message>
    <message>
        <source>milliseconds 0 to 60000</source>
        <translation>Millisekunden von 0 bis 60000</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>interrupted while connecting: nothing but the link&apos;s polls was sent to the device at OSI 2 address %1 on %2</source>
        <translation>beim Verbindungsaufbau unterbrochen: An das Gerät an OSI-2-Adresse %1 an %2 wurden nur die Abfragen der Verbindung gesendet</translation>
    </message>
</context>
</TS>

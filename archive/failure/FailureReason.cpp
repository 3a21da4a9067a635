/*
 * Turns a bare result code into a reason, and a reason into the German line shown for it.
 * ReasonText takes the fixed wording of the kind from one table and then completes it by kind:
 * with the compression method, the system's error text or the free detail. An empty string from
 * either helper means that nothing is known, and the line is then built without that piece.
 */
#include "archive/failure/FailureReason.h"

#include <cstring>
#include <string_view>

#include "archive/unzip/decoders/MethodTable.h"

namespace archive {

namespace {

// The text of each kind; the detail, where a kind has one, follows it.
struct ReasonWording {
  FailureKind Kind;
  std::string_view Text;
};

// Searched by kind, not indexed, so the order of the rows is free. None has no row and yields an
// empty text. The wording of UnsupportedMethod is only the end of a sentence, whose beginning
// ReasonText puts in front.
constexpr ReasonWording Wordings[] = {
    {FailureKind::CrcMismatch, "Prüfsumme falsch (Daten beschädigt)"},
    {FailureKind::CrcMismatchEncrypted,
     "Prüfsumme falsch (Daten beschädigt oder falsches Kennwort)"},
    {FailureKind::DamagedData, "komprimierte Daten beschädigt"},
    {FailureKind::DataCutShort, "Daten unvollständig (das Archiv endet vorher)"},
    {FailureKind::MoreOutputThanDeclared, "mehr Daten als angegeben (mögliche ZIP-Bombe)"},
    {FailureKind::OverlappingData, "Daten überlappen andere Einträge (mögliche ZIP-Bombe)"},
    {FailureKind::BadLocalHeader, "lokaler Dateikopf fehlt oder ist beschädigt"},
    {FailureKind::UnsupportedMethod, "wird nicht unterstützt"},
    {FailureKind::AesFieldMissing, "AES-verschlüsselt ohne Angabe des Verfahrens"},
    {FailureKind::OutOfMemory, "zu wenig Arbeitsspeicher"},
    {FailureKind::NoPassword, "verschlüsselt, kein Kennwort angegeben"},
    {FailureKind::WrongPassword, "falsches Kennwort"},
    {FailureKind::AuthenticationFailed, "Echtheitsprüfung fehlgeschlagen (AES-Daten verändert)"},
    {FailureKind::StrongEncryption, "starke Verschlüsselung wird nicht unterstützt"},
    {FailureKind::PathOutsideTarget, "Pfad führt aus dem Zielverzeichnis hinaus"},
    {FailureKind::NameEmpty, "Name ist leer"},
    {FailureKind::PathTooLong, "Pfad ist zu lang"},
    {FailureKind::LinkInTheWay, "im Pfad steht eine symbolische Verknüpfung"},
    {FailureKind::NotADirectoryInTheWay, "im Pfad steht eine Datei statt eines Verzeichnisses"},
    {FailureKind::DirectoryInTheWay, "an seiner Stelle steht ein Verzeichnis"},
    {FailureKind::NotReplaceable, "vorhandene Datei kann nicht ersetzt werden"},
    {FailureKind::CreateFailed, "Anlegen fehlgeschlagen"},
    {FailureKind::WriteFailed, "Schreiben fehlgeschlagen"},
    {FailureKind::Stopped, "abgebrochen"},
    {FailureKind::KeptExisting, "übersprungen, die Datei ist schon vorhanden"},
    {FailureKind::NoSuchEntry, "nicht im Archiv"},
    {FailureKind::NotAnArchive, "keine ZIP-Datei"},
    {FailureKind::ArchiveUnreadable, "Archiv nicht lesbar"},
    {FailureKind::NoEntries, "Archiv enthält keine Einträge"},
    {FailureKind::DirectoryDamaged, "Inhaltsverzeichnis beschädigt, Einträge dahinter fehlen"},
    {FailureKind::NoDirectory,
     "Inhaltsverzeichnis fehlt oder ist unlesbar, nach den lokalen Dateiköpfen entpackt"},
    {FailureKind::DirectoryMissing, "Inhaltsverzeichnis fehlt oder ist unlesbar"},
    {FailureKind::MissingPart, "Teil des Archivs fehlt"},
};

std::string SystemErrorText(int error) {
  // 0 stands for an unknown error; strerror would give it a text too, one that speaks of success
  // or of no error.
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace

FailureReason ReasonOfResult(ResultCode result) {
  switch (result) {
    case ResultCrcError:
      return {FailureKind::CrcMismatch};
    case ResultWriteError:
      // No errno is at hand here, so SystemError stays 0 and the line ends after the fixed
      // wording.
      return {FailureKind::WriteFailed};
    case ResultReadError:
      return {FailureKind::DataCutShort};
    case ResultNotSupported:
      return {FailureKind::UnsupportedMethod};
    case ResultEncrypted:
      return {FailureKind::NoPassword};
    default:
      // Every code without a case above lands here, so a new result code reads as damaged data
      // until it gets its own case.
      return {FailureKind::DamagedData};
  }
}

std::string MethodName(std::uint16_t method) {
  const MethodRow* const row = FindMethod(method);
  return row ? row->Name : std::string();
}

std::string ReasonText(const FailureReason& reason) {
  std::string text;
  for (const ReasonWording& wording : Wordings) {
    if (wording.Kind == reason.Kind) text = wording.Text;
  }
  switch (reason.Kind) {
    case FailureKind::UnsupportedMethod: {
      const std::string name = MethodName(reason.Method);
      const std::string number = std::to_string(reason.Method);
      // A method without a name shows its bare number: 77 would give "Verfahren 77 wird nicht
      // unterstützt". The parentheses around the choice are needed, as + binds tighter than ?:.
      return "Verfahren " + (name.empty() ? number : name + " (" + number + ")") + " " + text;
    }
    case FailureKind::CreateFailed:
    case FailureKind::WriteFailed:
    case FailureKind::ArchiveUnreadable: {
      // These three kinds show SystemError and ignore Detail. WriteFailed with ENOSPC reads
      // "Schreiben fehlgeschlagen: No space left on device" in an English locale.
      const std::string system = SystemErrorText(reason.SystemError);
      return system.empty() ? text : text + ": " + system;
    }
    default:
      // MissingPart with the detail "a.z01" becomes "Teil des Archivs fehlt: a.z01".
      return reason.Detail.empty() ? text : text + ": " + reason.Detail;
  }
}

}  // namespace archive

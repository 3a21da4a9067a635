// The small modal window that asks for the password of an archive's encrypted entries: the
// archive's file name, a masked field and "OK" / "Abbrechen". Enter is "OK", Escape and the close
// box are "Abbrechen". From the second attempt on it says that the password given was wrong.
#pragma once

#include <QDialog>
#include <QString>

#include "archive/Password.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The texts above the field: at the first attempt, and after a wrong password.
inline constexpr const char* PasswordPrompt = "Kennwort:";
inline constexpr const char* WrongPasswordPrompt = "Falsches Kennwort, bitte noch einmal:";

class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // archiveName: the archive's file name as it may be shown (control characters escaped);
  // attempt counts from 1.
  PasswordDialog(const QString& archiveName, int attempt, QWidget* parent = nullptr);
  ~PasswordDialog() override;

  // The password typed into the field, as UTF-8 bytes. The field is left empty and the copies
  // made on the way are wiped; the holder wipes the rest when it is dropped.
  archive::Password TakePassword();

  QFrame* Panel;
  QLabel* NameLabel;    // "ZIP-Datei: " and the archive's name
  QLabel* PromptLabel;  // PasswordPrompt or WrongPasswordPrompt
  QLineEdit* PasswordEdit;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};

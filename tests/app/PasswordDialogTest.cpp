// The password dialog, driven through the main window offscreen: the window's modal seam runs the
// dialog's real loop and answers it with the keyboard and the mouse. The encrypted archives are
// the ones other tools made at test time (password "secret"), their sources beside them.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LogArea.h"
#include "app/PasswordDialog.h"
#include "app/Unit1.h"
#include "archive/Password.h"
#include "testkit/Files.h"
#include "testkit/ZipBuilder.h"
#include "testkit/ZipReader.h"
#include "tests/app/WindowContent.h"

namespace {

const QString ToolData = QString::fromUtf8(KAV_TOOL_DATA);

QString ToolArchive(const QString& name) {
  return ToolData + "/archives/" + name;
}

// Types the text into the widget one character at a time, as the keyboard (or an input method,
// for characters beyond Latin-1) sends it.
void TypeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// What a password dialog showed when it came up.
struct ShownDialog {
  QString Title;
  QString Name;    // the name label's text
  QString Prompt;  // the prompt label's text
  QLineEdit::EchoMode Echo;
  bool FieldFocused;
  Qt::CursorShape Cursor;  // the cursor shown over the program then
};

// Answers the dialog: "Enter:TEXT" and "OK:TEXT" type TEXT into the field and press Enter or
// click "OK"; "Abbrechen:TEXT" and "Escape:TEXT" type it and click "Abbrechen" or press Escape;
// "Close:TEXT" types it and closes the window with its close box; "Main:TEXT" types it and
// closes the main window beneath.
void Answer(PasswordDialog& dialog, const QString& answer) {
  const qsizetype colon = answer.indexOf(':');
  const QString how = answer.left(colon);
  TypeText(dialog.PasswordEdit, answer.mid(colon + 1));
  if (how == "Enter") {
    QTest::keyClick(dialog.PasswordEdit, Qt::Key_Return);
  } else if (how == "OK") {
    QTest::mouseClick(dialog.OkBtn, Qt::LeftButton);
  } else if (how == "Abbrechen") {
    QTest::mouseClick(dialog.CancelBtn, Qt::LeftButton);
  } else if (how == "Escape") {
    QTest::keyClick(dialog.PasswordEdit, Qt::Key_Escape);
  } else if (how == "Close") {
    dialog.close();
  } else if (how == "Main") {
    dialog.parentWidget()->close();
  }
}

}  // namespace

class PasswordDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void dialog_showsCaptionNameMaskedFieldAndButtons_data();
  void dialog_showsCaptionNameMaskedFieldAndButtons();
  void dialog_longName_keepsItsEndingWithinTheLabel();
  void ask_returnsTypedPasswordOnOkAndNoneOnCancel_data();
  void ask_returnsTypedPasswordOnOkAndNoneOnCancel();
  void takePassword_leavesTheFieldEmpty();
  void extract_asksForPassword_data();
  void extract_asksForPassword();
  void closingTheWindow_cancelsTheDialogAndStopsTheRun();

 private:
  // Lists the encrypted archive and then a plain one (p.txt holding "papa") in the window and
  // types a target; returns the plain archive's path.
  QString ListBesidePlainArchive(const QString& encrypted, const QString& target);

  std::unique_ptr<QTemporaryDir> Dir;
  QString SavedDirectory;  // adding files moves the current directory to theirs
  std::unique_ptr<TForm1> Form;
  QStringList Answers;                           // how the "user" answers the dialogs, in turn
  std::vector<ShownDialog> Shown;                // the dialogs shown, in order
  std::vector<QString> OtherWindows;             // the titles of any other modal windows shown
  int LeftUp = 0;                                // dialogs that an answer did not close
  std::function<void(PasswordDialog&)> Inspect;  // looks at a dialog once it is up
};

void PasswordDialogTest::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  SavedDirectory = QDir::currentPath();
  Answers.clear();
  Shown.clear();
  OtherWindows.clear();
  LeftUp = 0;
  Inspect = nullptr;

  Form = std::make_unique<TForm1>();
  Form->RunModal = [this](QDialog& window) {
    auto* dialog = qobject_cast<PasswordDialog*>(&window);
    if (!dialog) {
      OtherWindows.push_back(window.windowTitle());
      return;
    }
    // The dialog's own loop runs; the "user" answers once it is up.
    QTimer::singleShot(0, dialog, [this, dialog] {
      const QCursor* cursor = QApplication::overrideCursor();
      Shown.push_back({dialog->windowTitle(), dialog->NameLabel->text(),
                       dialog->PromptLabel->text(), dialog->PasswordEdit->echoMode(),
                       dialog->focusWidget() == dialog->PasswordEdit,
                       cursor ? cursor->shape() : Qt::ArrowCursor});
      if (Inspect) Inspect(*dialog);
      Answer(*dialog, Answers.isEmpty() ? QString("Escape:") : Answers.takeFirst());
      if (dialog->isVisible()) {
        ++LeftUp;
        dialog->done(-1);
      }
    });
    dialog->exec();
  };
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

void PasswordDialogTest::cleanup() {
  QCOMPARE(LeftUp, 0);
  Form.reset();
  QDir::setCurrent(SavedDirectory);
  Dir.reset();
}

QString PasswordDialogTest::ListBesidePlainArchive(const QString& encrypted,
                                                   const QString& target) {
  const QString plain = Dir->filePath("plain.zip");
  WriteFileBytes(plain.toStdString(),
                 ZipBuilder().Add(StoredEntry("p.txt", ToBytes("papa"))).Build());
  Form->RunFileDialog = [encrypted, plain](QFileDialog&) { return QStringList{encrypted, plain}; };
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  Form->ZielVerz->setText(target);
  return plain;
}

void PasswordDialogTest::dialog_showsCaptionNameMaskedFieldAndButtons_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("attempt");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("prompt");
  QTest::newRow("first attempt") << "/home/anna/Downloads/Rechnungen 2024.zip" << 1
                                 << "ZIP-Datei: Rechnungen 2024.zip"
                                 << "Kennwort:";
  QTest::newRow("second attempt") << "relative/archiv.zip" << 2 << "ZIP-Datei: archiv.zip"
                                  << "Falsches Kennwort, bitte noch einmal:";
  QTest::newRow("third attempt") << "archiv.zip" << 3 << "ZIP-Datei: archiv.zip"
                                 << "Falsches Kennwort, bitte noch einmal:";
  // Control characters would break the line or drive a terminal; markup is shown as it is.
  QTest::newRow("control characters and markup") << "/tmp/neu\nzeile\x1b[2J<b>fett<i>.zip" << 1
                                                 << "ZIP-Datei: neu\\x0azeile\\x1b[2J<b>fett<i>.zip"
                                                 << "Kennwort:";
}

void PasswordDialogTest::dialog_showsCaptionNameMaskedFieldAndButtons() {
  QFETCH(QString, path);
  QFETCH(int, attempt);
  QFETCH(QString, name);
  QFETCH(QString, prompt);
  struct {
    QStringList Buttons;
    bool OkIsDefault = false;
    bool NameIsPlainText = false;
    bool ParentIsWindow = false;
    bool Modal = false;
    bool RaisedPanel = false;
    int FontPixels = 0;
  } seen;
  Inspect = [this, &seen](PasswordDialog& dialog) {
    seen.Buttons = QStringList{dialog.OkBtn->text(), dialog.CancelBtn->text()};
    seen.OkIsDefault = dialog.OkBtn->isDefault();
    seen.NameIsPlainText = dialog.NameLabel->textFormat() == Qt::PlainText;
    seen.ParentIsWindow = dialog.parentWidget() == Form.get();
    seen.Modal = dialog.isModal();
    seen.RaisedPanel = dialog.Panel->frameShadow() == QFrame::Raised &&
                       dialog.Panel->geometry().contains(dialog.PasswordEdit->geometry());
    seen.FontPixels = QFontInfo(dialog.PasswordEdit->font()).pixelSize();
  };
  Answers = {"Escape:"};

  const std::optional<archive::Password> password = Form->Ask(path.toStdString(), attempt);

  QVERIFY(!password);
  QCOMPARE(Shown.size(), std::size_t(1));
  QCOMPARE(Shown[0].Title, QString("Kennwort"));
  QCOMPARE(Shown[0].Name, name);
  QCOMPARE(Shown[0].Prompt, prompt);
  QCOMPARE(Shown[0].Echo, QLineEdit::Password);
  QVERIFY(Shown[0].FieldFocused);
  QCOMPARE(seen.Buttons, QStringList({"OK", "Abbrechen"}));
  QVERIFY(seen.OkIsDefault);
  QVERIFY(seen.NameIsPlainText);
  QVERIFY(seen.ParentIsWindow);
  QVERIFY(seen.Modal);
  QVERIFY(seen.RaisedPanel);
  QCOMPARE(seen.FontPixels, QFontInfo(Form->ZielVerz->font()).pixelSize());  // the window font
  QVERIFY(!QApplication::overrideCursor());
}

void PasswordDialogTest::dialog_longName_keepsItsEndingWithinTheLabel() {
  const QString longName = "Jahresabschluss-" + QString(60, 'x') + "-endgueltig.zip";
  bool fits = false;
  QString tooltip;
  Inspect = [&](PasswordDialog& dialog) {
    fits = dialog.NameLabel->sizeHint().width() <= dialog.NameLabel->width();
    tooltip = dialog.NameLabel->toolTip();
  };
  Form->Ask(("/tmp/" + longName).toStdString(), 1);
  QCOMPARE(Shown.size(), std::size_t(1));
  QVERIFY(Shown[0].Name.startsWith("ZIP-Datei: Jahresabschluss-"));
  QVERIFY(Shown[0].Name.endsWith("-endgueltig.zip"));
  QVERIFY(Shown[0].Name.contains(QChar(0x2026)));  // the ellipsis in place of the middle
  QVERIFY(fits);
  QCOMPARE(tooltip, longName);
}

void PasswordDialogTest::ask_returnsTypedPasswordOnOkAndNoneOnCancel_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("given");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("Enter") << "Enter:geheim" << true << QByteArray("geheim");
  QTest::newRow("OK, UTF-8 bytes") << "OK:Grüße 1€" << true << QString("Grüße 1€").toUtf8();
  QTest::newRow("OK on an empty field: the empty password") << "OK:" << true << QByteArray();
  QTest::newRow("Abbrechen") << "Abbrechen:geheim" << false << QByteArray();
  QTest::newRow("Escape") << "Escape:geheim" << false << QByteArray();
  QTest::newRow("close box") << "Close:geheim" << false << QByteArray();
}

void PasswordDialogTest::ask_returnsTypedPasswordOnOkAndNoneOnCancel() {
  QFETCH(QString, answer);
  QFETCH(bool, given);
  QFETCH(QByteArray, bytes);
  Answers = {answer};

  const std::optional<archive::Password> password = Form->Ask("/tmp/a.zip", 1);

  QCOMPARE(Shown.size(), std::size_t(1));
  QCOMPARE(password.has_value(), given);
  if (password) {
    const auto data = password->Data();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())), bytes);
  }
  QVERIFY(OtherWindows.empty());
}

void PasswordDialogTest::takePassword_leavesTheFieldEmpty() {
  PasswordDialog dialog("a.zip", 1);
  QTest::keyClicks(dialog.PasswordEdit, "geheimx");
  QTest::keyClick(dialog.PasswordEdit, Qt::Key_Backspace);
  const archive::Password password = dialog.TakePassword();
  const auto data = password.Data();
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())),
           QByteArray("geheim"));
  QVERIFY(dialog.PasswordEdit->text().isEmpty());
  QVERIFY(dialog.TakePassword().Empty());
}

void PasswordDialogTest::extract_asksForPassword_data() {
  const QString first = QString::fromUtf8(PasswordPrompt);
  const QString wrong = QString::fromUtf8(WrongPasswordPrompt);
  QTest::addColumn<QString>("archive");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<QStringList>("prompts");  // of the dialogs shown, in order
  QTest::addColumn<bool>("extracted");
  QTest::addColumn<QString>("reason");  // the reason line below each encrypted entry that failed
  const QString none;
  const QString noPassword = "      Grund: verschlüsselt, kein Kennwort angegeben";
  const QString wrongPassword = "      Grund: falsches Kennwort";
  QTest::newRow("AES-256, right password with Enter")
      << "7zz-aes256-deflated.zip" << QStringList{"Enter:secret"} << QStringList{first} << true
      << none;
  QTest::newRow("traditional, right password with OK")
      << "infozip-zipcrypto-stored.zip" << QStringList{"OK:secret"} << QStringList{first} << true
      << none;
  QTest::newRow("wrong, then right")
      << "7zz-aes256-deflated.zip" << QStringList{"Enter:wrong", "Enter:secret"}
      << QStringList{first, wrong} << true << none;
  QTest::newRow("wrong three times")
      << "7zz-aes128-stored.zip" << QStringList{"Enter:wrong", "OK:falsch", "Enter:faux"}
      << QStringList{first, wrong, wrong} << false << wrongPassword;
  QTest::newRow("empty, then Abbrechen")
      << "7zz-aes256-deflated.zip" << QStringList{"OK:", "Abbrechen:"} << QStringList{first, wrong}
      << false << wrongPassword;
  // bsdtar leaves the empty file unencrypted: it is extracted all the same.
  QTest::newRow("Abbrechen") << "bsdtar-zipcrypto-stored.zip" << QStringList{"Abbrechen:secr"}
                             << QStringList{first} << false << noPassword;
  QTest::newRow("Escape") << "7zz-aes256-deflated.zip" << QStringList{"Escape:secret"}
                          << QStringList{first} << false << noPassword;
}

// A run over an encrypted archive and a plain one. The dialog comes up when the encrypted archive
// is met, as often as the prompts say, over the run's hourglass with the arrow. With the right
// password every file is byte for byte its source; without it the encrypted entries leave no
// file and the archive fails with the usual line, and the run goes on. The log is the log of any
// run, and the plain archive asks for nothing.
void PasswordDialogTest::extract_asksForPassword() {
  QFETCH(QString, archive);
  QFETCH(QStringList, answers);
  QFETCH(QStringList, prompts);
  QFETCH(bool, extracted);
  QFETCH(QString, reason);
  const QString encrypted = ToolArchive(archive);
  const QString target = Dir->filePath("out");
  const QString plain = ListBesidePlainArchive(encrypted, target);
  Answers = answers;

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  QStringList shownPrompts;
  for (const ShownDialog& dialog : Shown) {
    shownPrompts << dialog.Prompt;
    QCOMPARE(dialog.Title, QString("Kennwort"));
    QCOMPARE(dialog.Name, "ZIP-Datei: " + archive);
    QCOMPARE(dialog.Cursor, Qt::ArrowCursor);
  }
  QCOMPARE(shownPrompts, prompts);
  QVERIFY(Answers.isEmpty());
  QVERIFY(OtherWindows.empty());

  QStringList log{"Entpacke in Verzeichnis: " + target, "Entpacke ZIP-Datei " + encrypted};
  QStringList withReasons = log;
  QStringList files{"p.txt"};
  bool someEncrypted = false;
  for (const ZipEntry& entry : ReadZipDirectory(encrypted.toStdString())) {
    const QString name = QString::fromStdString(entry.Name);
    log << "   Entpacke " + name;
    withReasons << "   Entpacke " + name;
    const bool isEncrypted = entry.Flags & 1;
    if (isEncrypted && !extracted) withReasons << reason;
    someEncrypted = someEncrypted || isEncrypted;
    if (name.endsWith('/') || (isEncrypted && !extracted)) continue;
    QCOMPARE(FileContent(target + "/" + name), FileContent(ToolData + "/src/" + name));
    files << name;
  }
  QVERIFY(someEncrypted);
  QStringList rest;
  if (!extracted) rest << "  FEHLER! Datei wurde nicht entpackt.";
  rest << "Entpacke ZIP-Datei " + plain << "   Entpacke p.txt"
       << QString("Entpacken beendet - %1 Fehler").arg(extracted ? 0 : 1);
  log << rest;
  withReasons << rest;
  QCOMPARE(LogLinesOf(*Form), log);
  QCOMPARE(LogWithReasonsOf(*Form), withReasons);
  files.sort();
  QCOMPARE(FilesBelow(target), files);  // and nothing else: no file of a failed entry
  QCOMPARE(FileContent(target + "/p.txt"), QByteArray("papa"));
  QVERIFY(!QApplication::overrideCursor());
}

// Closing the main window while the dialog is up (a session's end does; the window manager holds
// the close box back while a modal dialog is up) cancels the dialog: the entry that asked fails,
// the run stops after it, and the window closes once the run has ended. bsdtar leaves the empty
// file unencrypted: it comes first and is extracted.
void PasswordDialogTest::closingTheWindow_cancelsTheDialogAndStopsTheRun() {
  const QString encrypted = ToolArchive("bsdtar-zipcrypto-stored.zip");
  const QString target = Dir->filePath("out");
  ListBesidePlainArchive(encrypted, target);
  Answers = {"Main:secret"};

  // Inside the program's event loop, which ends once the main window has closed.
  QTimer::singleShot(0, Form.get(),
                     [this] { QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton); });
  QTimer hang;
  hang.callOnTimeout([] { QCoreApplication::exit(1); });
  hang.start(60000);
  QCOMPARE(QApplication::exec(), 0);

  QCOMPARE(Shown.size(), std::size_t(1));
  QVERIFY(Answers.isEmpty());
  QCOMPARE(LogLinesOf(*Form), QStringList({
                                  "Entpacke in Verzeichnis: " + target,
                                  "Entpacke ZIP-Datei " + encrypted,
                                  "   Entpacke empty.txt",
                                  "   Entpacke one.txt",
                                  "  FEHLER! Datei wurde nicht entpackt.",
                                  "Abgebrochen.",
                                  "Entpacken beendet - 1 Fehler",
                              }));
  QCOMPARE(FilesBelow(target), QStringList{"empty.txt"});
  QVERIFY(!Form->isVisible());
  QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(PasswordDialogTest)
#include "PasswordDialogTest.moc"

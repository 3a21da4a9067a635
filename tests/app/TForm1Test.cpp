// The main window driven through its widgets, offscreen: the file dialog's answer and the modal
// boxes go through the window's seams, archives are made in a temporary directory.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/DirectoryList.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/unzip/ExtractEntry.h"
#include "platform/Clock.h"
#include "tests/support/ZipBuilder.h"

namespace {

// What a message box showed.
struct ShownBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon;
  QStringList Buttons;  // the captions of its buttons
};

QString WriteArchive(const QString& path, const std::vector<ZipEntrySpec>& entries) {
  ZipBuilder builder;
  for (const ZipEntrySpec& entry : entries)
    builder.Add(entry);
  const Bytes bytes = builder.Build();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size())) {
    qFatal("cannot write %s", qPrintable(path));
  }
  return path;
}

ZipEntrySpec Stored(const std::string& name, const std::string& content) {
  return StoredEntry(name, ToBytes(content));
}

QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void start_targetIsCurrentDirectoryAndOnlyAddAndTargetEnabled();
  void window_showsDesignedCaptions_data();
  void window_showsDesignedCaptions();
  void tabKey_walksControlsInDesignedOrder();
  void addFiles_appendsSelectsFirstEnablesListAndMovesCurrentDirectory();
  void addFiles_movesSelectionFromThirdToFirstItem();
  void cancelFileDialog_clearsLogAndKeepsListAndButtons();
  void fileDialog_hasTitleFilterAndModeAndMatchesAnyCase();
  void deleteFiles_selectsFirstThenDisablesButtonsAndKeepsLog();
  void userMistakes_showMessageAndChangeNothing_data();
  void userMistakes_showMessageAndChangeNothing();
  void listArchive_writesListingIntoLog_data();
  void listArchive_writesListingIntoLog();
  void listArchive_zeroStamp_showsErrorBoxAndKeepsLinesBefore();
  void extractTwoArchives_logsWorkedExample();
  void extractSameArchiveAddedTwice_extractsItTwice();
  void extractLargeEntry_windowStaysResponsive();
  void targetButton_takesChoosersDirectoryHoweverClosed();

 private:
  QString InDir(const QString& name) const { return Dir->filePath(name); }
  QStringList LogLines() const;
  QStringList EnabledButtons() const;
  int SelectedRow() const;
  void AddFiles(const QStringList& files);

  std::unique_ptr<QTemporaryDir> Dir;
  QString SavedDirectory;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TForm3> Chooser;

  QStringList FileAnswer;                   // what the file dialog answers
  int FileDialogRuns = 0;                   // how often it was run
  std::vector<ShownBox> Boxes;              // the message boxes shown, in order
  std::function<void(QDialog&)> OnChooser;  // what the "user" does in the chooser
};

void TForm1Test::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  SavedDirectory = QDir::currentPath();
  QVERIFY(QDir::setCurrent(Dir->path()));

  FileAnswer.clear();
  FileDialogRuns = 0;
  Boxes.clear();
  OnChooser = nullptr;

  Form = std::make_unique<TForm1>();
  Chooser = std::make_unique<TForm3>(Form.get());
  Form1 = Form.get();
  Form3 = Chooser.get();
  Form->RunFileDialog = [this](QFileDialog&) {
    ++FileDialogRuns;
    return FileAnswer;
  };
  Form->RunModal = [this](QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      QStringList buttons;
      for (const QAbstractButton* button : box->buttons())
        buttons << button->text();
      Boxes.push_back({box->windowTitle(), box->text(), box->icon(), buttons});
      return;
    }
    // The chooser runs its real modal loop; the "user" acts in it once it is up.
    QTimer::singleShot(0, &dialog, [this, &dialog] {
      if (OnChooser) OnChooser(dialog);
      if (dialog.isVisible()) dialog.reject();
    });
    dialog.exec();
  };
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

void TForm1Test::cleanup() {
  Form3 = nullptr;
  Form1 = nullptr;
  Chooser.reset();
  Form.reset();
  QDir::setCurrent(SavedDirectory);
  Dir.reset();
}

QStringList TForm1Test::LogLines() const {
  const QString text = Form->Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

QStringList TForm1Test::EnabledButtons() const {
  QStringList enabled;
  for (QPushButton* button :
       {Form->AddBtn, Form->DelBtn, Form->ListBtn, Form->ExtractBtn, Form->ZielBtn}) {
    if (button->isEnabled()) enabled << button->objectName();
  }
  return enabled;
}

int TForm1Test::SelectedRow() const {
  const QList<QListWidgetItem*> selected = Form->FileBox->selectedItems();
  return selected.size() == 1 ? Form->FileBox->row(selected.first()) : -1;
}

void TForm1Test::AddFiles(const QStringList& files) {
  FileAnswer = files;
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
}

void TForm1Test::start_targetIsCurrentDirectoryAndOnlyAddAndTargetEnabled() {
  QCOMPARE(Form->ZielVerz->text(), Dir->path());
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "ZielBtn"}));
  QCOMPARE(Form->FileBox->count(), 0);
  QVERIFY(LogLines().isEmpty());
}

void TForm1Test::window_showsDesignedCaptions_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::newRow("add") << "AddBtn"
                       << "&Datei wählen";
  QTest::newRow("list, trailing blank") << "ListBtn"
                                        << "&ZIP-Inhalt ";
  QTest::newRow("extract") << "ExtractBtn"
                           << "&Entpacken";
  QTest::newRow("delete") << "DelBtn"
                          << "Datei &löschen";
  QTest::newRow("target") << "ZielBtn"
                          << "&Zielverz. ändern";
  QTest::newRow("file list label") << "Label1"
                                   << "zu entpackende Dateien:";
}

void TForm1Test::window_showsDesignedCaptions() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QWidget* control = Form->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), caption);
    // A disabled button shows its caption greyed, also where the caption is painted black.
    const QPalette& look = button->palette();
    QVERIFY(look.color(QPalette::Disabled, QPalette::ButtonText) !=
            look.color(QPalette::Active, QPalette::ButtonText));
  } else {
    QCOMPARE(qobject_cast<QLabel*>(control)->text(), caption);
  }
  // The same for every row: the window's caption, the unnamed label, a log that keeps columns.
  QCOMPARE(Form->windowTitle(), "KAVELT UnZip 1.0" + QString(16, ' ') + "(c) KavUnZip-Team");
  QCOMPARE(Form->TargetLabel->text(), QString("Zielverzeichnis:"));
  QVERIFY(QFontInfo(Form->Memo1->font()).fixedPitch());
}

void TForm1Test::tabKey_walksControlsInDesignedOrder() {
  AddFiles({InDir("a.zip")});  // every button enabled: Tab passes over disabled ones
  QApplication::setActiveWindow(Form.get());
  QVERIFY(QTest::qWaitForWindowActive(Form.get()));
  Form->AddBtn->setFocus();
  QStringList visited{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(visited, QStringList({"AddBtn", "ListBtn", "ExtractBtn", "FileBox", "DelBtn", "ZielVerz",
                                 "ZielBtn", "Memo1"}));
}

void TForm1Test::addFiles_appendsSelectsFirstEnablesListAndMovesCurrentDirectory() {
  QVERIFY(QDir().mkdir("archives"));
  const QString first = WriteArchive(InDir("archives/one.zip"), {Stored("a.txt", "a")});
  const QString second = WriteArchive(InDir("archives/two.zip"), {Stored("b.txt", "b")});
  QVERIFY(QDir::setCurrent(QDir::rootPath()));
  Form->Memo1->setPlainText("old line");

  AddFiles({second, first});

  QCOMPARE(FileDialogRuns, 1);
  QCOMPARE(Form->FileBox->count(), 2);
  QCOMPARE(Form->FileBox->item(0)->text(), second);
  QCOMPARE(Form->FileBox->item(1)->text(), first);
  QCOMPARE(SelectedRow(), 0);
  QVERIFY(LogLines().isEmpty());
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));
  QCOMPARE(QDir::currentPath(), InDir("archives"));
}

void TForm1Test::addFiles_movesSelectionFromThirdToFirstItem() {
  AddFiles({InDir("a.zip"), InDir("b.zip"), InDir("c.zip")});
  Form->FileBox->setCurrentRow(2);
  AddFiles({InDir("d.zip")});
  QCOMPARE(Form->FileBox->count(), 4);
  QCOMPARE(Form->FileBox->item(3)->text(), InDir("d.zip"));
  QCOMPARE(SelectedRow(), 0);
}

void TForm1Test::cancelFileDialog_clearsLogAndKeepsListAndButtons() {
  // Cancelled on an empty list: only the log changes.
  Form->Memo1->setPlainText("old line");
  AddFiles({});
  QVERIFY(LogLines().isEmpty());
  QCOMPARE(Form->FileBox->count(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "ZielBtn"}));

  // Cancelled on a filled list, with a selection of its own.
  AddFiles({InDir("a.zip"), InDir("b.zip")});
  Form->FileBox->setCurrentRow(1);
  Form->Memo1->setPlainText("old line");
  AddFiles({});
  QVERIFY(LogLines().isEmpty());
  QCOMPARE(Form->FileBox->count(), 2);
  QCOMPARE(SelectedRow(), 1);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));
  QCOMPARE(QDir::currentPath(), Dir->path());
}

void TForm1Test::fileDialog_hasTitleFilterAndModeAndMatchesAnyCase() {
  for (const char* name : {"a.zip", "b.ZIP", "c.Zip", "d.txt", "zip"}) {
    QFile file(InDir(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QVERIFY(QDir().mkdir("sub"));

  // A click sets the dialog up; then it is looked at on its own, as the user would see it.
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  QFileDialog& dialog = *Form->OpenDialog;
  QCOMPARE(dialog.windowTitle(), QString("ZIP-Datei auswählen"));
  QCOMPARE(dialog.nameFilters(), QStringList({"ZIP Files (*.ZIP)"}));
  QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
  QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);

  dialog.setDirectory(Dir->path());
  dialog.show();
  auto* view = dialog.findChild<QListView*>("listView");
  QVERIFY(view);
  auto shownNames = [view] {
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
      names << view->model()->index(row, 0, root).data().toString();
    names.sort();
    return names;
  };
  QTRY_COMPARE(shownNames(), QStringList({"a.zip", "b.ZIP", "c.Zip", "sub"}));
  dialog.hide();
}

void TForm1Test::deleteFiles_selectsFirstThenDisablesButtonsAndKeepsLog() {
  AddFiles({InDir("a.zip"), InDir("b.zip")});
  Form->Memo1->setPlainText("log line");
  Form->FileBox->setCurrentRow(0);

  QTest::mouseClick(Form->DelBtn, Qt::LeftButton);
  QCOMPARE(Form->FileBox->count(), 1);
  QCOMPARE(Form->FileBox->item(0)->text(), InDir("b.zip"));
  QCOMPARE(SelectedRow(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));

  QTest::mouseClick(Form->DelBtn, Qt::LeftButton);
  QCOMPARE(Form->FileBox->count(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "ZielBtn"}));
  QCOMPARE(LogLines(), QStringList({"log line"}));
}

void TForm1Test::userMistakes_showMessageAndChangeNothing_data() {
  QTest::addColumn<bool>("listing");
  QTest::newRow("listing with nothing selected") << true;
  QTest::newRow("extracting an empty list") << false;
}

void TForm1Test::userMistakes_showMessageAndChangeNothing() {
  QFETCH(bool, listing);
  QStringList expectedButtons{"AddBtn", "ZielBtn"};
  if (listing) {
    // The user takes the selection away with a control-click on the selected item.
    AddFiles({InDir("a.zip")});
    const QRect itemRect = Form->FileBox->visualItemRect(Form->FileBox->item(0));
    QTest::mouseClick(Form->FileBox->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      itemRect.center());
    QVERIFY(Form->FileBox->selectedItems().isEmpty());
    expectedButtons = {"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"};
  }
  Form->Memo1->setPlainText("log line");

  if (listing) {
    QTest::mouseClick(Form->ListBtn, Qt::LeftButton);
  } else {
    Form->ExtractBtnClick();  // the button is disabled: only a call reaches the handler
  }

  QCOMPARE(Boxes.size(), std::size_t(1));
  QCOMPARE(Boxes[0].Title, QString("KavUnZip"));
  QCOMPARE(Boxes[0].Text, QString("FEHLER: Noch keine Dateien ausgewählt!"));
  QCOMPARE(Boxes[0].Icon, QMessageBox::NoIcon);
  QCOMPARE(Boxes[0].Buttons, QStringList({"OK"}));
  QCOMPARE(LogLines(), QStringList({"log line"}));
  QCOMPARE(Form->FileBox->count(), listing ? 1 : 0);
  QCOMPARE(EnabledButtons(), expectedButtons);
}

void TForm1Test::listArchive_writesListingIntoLog_data() {
  QTest::addColumn<bool>("archive");
  QTest::addColumn<QStringList>("entryLines");
  // readme.txt, 1234 bytes, stamped 14:05:08: 15 + 2 blanks, the time, 8 blanks, the size.
  QTest::newRow("archive") << true
                           << QStringList{"readme.txt" + QString(17, ' ') + "14:05:08" +
                                          QString(8, ' ') + "1234 byte"};
  QTest::newRow("not an archive") << false
                                  << QStringList{"FEHLER! Datei kann nicht entpackt werden."};
}

void TForm1Test::listArchive_writesListingIntoLog() {
  QFETCH(bool, archive);
  QFETCH(QStringList, entryLines);
  const QString path = InDir("listed.zip");
  if (archive) {
    WriteArchive(path, {Stored("readme.txt", std::string(1234, 'r'))});
  } else {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("no archive at all");
  }
  AddFiles({InDir("other.zip"), path});
  Form->FileBox->setCurrentRow(1);
  Form->Memo1->setPlainText("old line");

  QTest::mouseClick(Form->ListBtn, Qt::LeftButton);

  QCOMPARE(LogLines(), QStringList{"INHALT VON ZIP-DATEI: " + path} + entryLines);
  QVERIFY(Boxes.empty());
  QCOMPARE(Form->FileBox->count(), 2);
}

void TForm1Test::listArchive_zeroStamp_showsErrorBoxAndKeepsLinesBefore() {
  ZipEntrySpec zero = Stored("zero.txt", "0");
  zero.DosDateTime = 0;
  const QString path =
      WriteArchive(InDir("stamps.zip"), {Stored("first.txt", "12345"), zero, Stored("after", "")});
  AddFiles({path});

  QTest::mouseClick(Form->ListBtn, Qt::LeftButton);

  QCOMPARE(LogLines(), QStringList({"INHALT VON ZIP-DATEI: " + path,
                                    "first.txt" + QString(18, ' ') + "14:05:08" + QString(11, ' ') +
                                        "5 byte"}));
  QCOMPARE(Boxes.size(), std::size_t(1));
  QCOMPARE(Boxes[0].Title, QString("KavUnZip"));
  QCOMPARE(Boxes[0].Text, QString("Ungültiges Argument zum Codieren des Datums"));
  QCOMPARE(Boxes[0].Icon, QMessageBox::Critical);
  QCOMPARE(Boxes[0].Buttons, QStringList({"OK"}));
  // The window stays usable: the list, its selection and the buttons are as before.
  QCOMPARE(SelectedRow(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));
}

void TForm1Test::extractTwoArchives_logsWorkedExample() {
  const QString first =
      WriteArchive(InDir("first.zip"), {Stored("a.txt", "alpha"), Stored("b/c.txt", "gamma")});
  ZipEntrySpec broken = Stored("y.txt", "yankee");
  broken.Crc ^= 1;  // fails its CRC check, as the last entry of the archive
  const QString second = WriteArchive(InDir("second.zip"), {Stored("x.txt", "xray"), broken});
  const QString target = InDir("out");
  AddFiles({first, second});
  Form->ZielVerz->setText(target);

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  QCOMPARE(LogLines(), QStringList({
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + first,
                           "   Entpacke a.txt",
                           "   Entpacke b/c.txt",
                           "Entpacke ZIP-Datei " + second,
                           "   Entpacke x.txt",
                           "   Entpacke y.txt",
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Entpacken beendet - 1 Fehler",
                       }));
  QCOMPARE(Form->FileBox->count(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "ZielBtn"}));
  QVERIFY(!QApplication::overrideCursor());
  QCOMPARE(FileContent(target + "/a.txt"), QByteArray("alpha"));
  QCOMPARE(FileContent(target + "/b/c.txt"), QByteArray("gamma"));
  QCOMPARE(FileContent(target + "/x.txt"), QByteArray("xray"));
  QVERIFY(!QFile::exists(target + "/y.txt"));
  QVERIFY(Boxes.empty());
}

void TForm1Test::extractSameArchiveAddedTwice_extractsItTwice() {
  const QString archive = WriteArchive(InDir("twice.zip"), {Stored("t.txt", "tango")});
  const QString target = InDir("out");
  AddFiles({archive});
  AddFiles({archive});
  Form->ZielVerz->setText(target);

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  QCOMPARE(LogLines(), QStringList({
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + archive,
                           "   Entpacke t.txt",
                           "Entpacke ZIP-Datei " + archive,
                           "   Entpacke t.txt",
                           "Entpacken beendet - 0 Fehler",
                       }));
  QCOMPARE(FileContent(target + "/t.txt"), QByteArray("tango"));
}

// A large stored entry is copied in 32 KB chunks with a pump after each, so queued events run in
// the middle of it: the log shows the entry's line, the disabled buttons ignore clicks, the
// chooser opens inside the run and its directory is the target from the next archive on, and a
// second extraction is turned away as busy.
void TForm1Test::extractLargeEntry_windowStaysResponsive() {
  constexpr int LargeSize = 4 * 1024 * 1024;
  std::string largeContent(LargeSize, '\0');
  for (int i = 0; i < LargeSize; ++i)
    largeContent[i] = static_cast<char>(i * 7 + i / 4096);
  const QString large = WriteArchive(InDir("large.zip"), {Stored("large.bin", largeContent)});
  const QString small = WriteArchive(InDir("small.zip"), {Stored("small.txt", "sierra")});
  const QString target = InDir("out");
  const QString laterTarget = InDir("later");
  AddFiles({large, small});
  Form->ZielVerz->setText(target);
  OnChooser = [this, laterTarget](QDialog& dialog) {
    Chooser->DirectoryListBox1->SetDirectory(laterTarget);
    dialog.close();
  };

  struct Seen {
    int Events = 0;           // queued events that ran while the entry was being extracted
    int Repaints = 0;         // paints of the log during the run
    bool MidEntry = false;    // an event found the output partly written
    QString LastLogLine;      // what the log showed then
    QStringList Buttons;      // the enabled buttons then
    bool WaitCursor = false;  // the busy cursor then
    int SecondRun = ResultOk;
  } seen;

  // Counts the paints of the log's viewport while the run goes on.
  class PaintCounter : public QObject {
   public:
    explicit PaintCounter(int& count) : Count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && IsExtractBusy()) ++Count;
      return false;
    }
    int& Count;
  } counter(seen.Repaints);
  Form->Memo1->viewport()->installEventFilter(&counter);

  // The engine pumps by elapsed time: a clock that moves on by more than the pump interval at
  // every look makes it pump after every chunk, however fast the machine copies.
  struct SteppingClock {
    SteppingClock() { platform::SetTickSource(&Step); }
    ~SteppingClock() { platform::SetTickSource(nullptr); }
    static std::uint32_t Step() {
      static std::uint32_t now = 1;
      return now += PumpIntervalMs + 5;
    }
  } clock;

  QTimer probe;
  probe.setInterval(0);
  // The entry is written under a temporary (hidden) name until it has been checked.
  auto writtenSoFar = [&target] {
    qint64 most = 0;
    for (const QFileInfo& file : QDir(target).entryInfoList(QDir::Files | QDir::Hidden))
      most = std::max(most, file.size());
    return most;
  };
  connect(&probe, &QTimer::timeout, this, [&] {
    const qint64 written = writtenSoFar();
    if (!IsExtractBusy() || seen.MidEntry || written <= 0 || written >= LargeSize) return;
    seen.MidEntry = true;
    seen.LastLogLine = LogLines().value(LogLines().size() - 1);
    seen.Buttons = EnabledButtons();
    seen.WaitCursor =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    QTest::mouseClick(Form->AddBtn, Qt::LeftButton);  // disabled: nothing happens
    QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
    MemoryLineList otherLog;
    seen.SecondRun = ExtractArchive(small.toStdString(), InDir("other").toStdString(), otherLog);
  });
  connect(&probe, &QTimer::timeout, this, [&] {
    if (IsExtractBusy()) ++seen.Events;
  });
  probe.start();
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  probe.stop();

  QVERIFY(seen.MidEntry);
  QVERIFY(seen.Events > 1);
  QVERIFY(seen.Repaints > 0);
  QCOMPARE(seen.LastLogLine, QString("   Entpacke large.bin"));
  QCOMPARE(seen.Buttons, QStringList({"ZielBtn"}));
  QVERIFY(seen.WaitCursor);
  QCOMPARE(seen.SecondRun, int(ResultBusy));
  QCOMPARE(FileDialogRuns, 1);  // only the AddFiles before the run

  QCOMPARE(LogLines(), QStringList({
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + large,
                           "   Entpacke large.bin",
                           "Entpacke ZIP-Datei " + small,
                           "   Entpacke small.txt",
                           "Entpacken beendet - 0 Fehler",
                       }));
  QCOMPARE(FileContent(target + "/large.bin"),
           QByteArray(largeContent.data(), static_cast<qsizetype>(largeContent.size())));
  QCOMPARE(FileContent(laterTarget + "/small.txt"), QByteArray("sierra"));
  QVERIFY(!QFile::exists(target + "/small.txt"));
  QCOMPARE(Form->ZielVerz->text(), laterTarget);
  QVERIFY(!QApplication::overrideCursor());
}

void TForm1Test::targetButton_takesChoosersDirectoryHoweverClosed() {
  QVERIFY(QDir().mkpath("alpha/inner"));
  // Opened by double-click, then closed with the close box.
  OnChooser = [this](QDialog& dialog) {
    DirectoryList& list = *Chooser->DirectoryListBox1;
    list.SetDirectory(Dir->path());
    const int alphaRow = static_cast<int>(list.count()) - 1;
    QCOMPARE(list.item(alphaRow)->text(), QString("alpha"));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                       list.visualItemRect(list.item(alphaRow)).center());
    dialog.close();
  };
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
  QCOMPARE(Form->ZielVerz->text(), InDir("alpha"));

  // "OK" on a line selected with one click.
  OnChooser = [this](QDialog&) {
    DirectoryList& list = *Chooser->DirectoryListBox1;
    QCOMPARE(list.item(list.count() - 1)->text(), QString("inner"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualItemRect(list.item(list.count() - 1)).center());
    QTest::mouseClick(Chooser->Button1, Qt::LeftButton);
  };
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
  QCOMPARE(Form->ZielVerz->text(), InDir("alpha/inner"));
}

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"

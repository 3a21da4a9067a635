// The main window driven through its widgets, offscreen: the file dialog's answer and the modal
// boxes go through the window's seams, archives are made in a temporary directory.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DirectoryList.h"
#include "app/LogArea.h"
#include "app/MemoLines.h"
#include "app/ProgressStrip.h"
#include "app/QtTranslations.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/unzip/ExtractEntry.h"
#include "testkit/FaultHookScope.h"
#include "testkit/Files.h"
#include "testkit/ZipBuilder.h"
#include "tests/app/DarkPalette.h"
#include "tests/app/RunProbes.h"
#include "tests/app/WindowContent.h"

using namespace archive;

namespace {

// What a message box showed.
struct ShownBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon;
  QStringList Buttons;  // the captions of its buttons
};

QString WriteArchive(const QString& path, const std::vector<ZipEntrySpec>& entries) {
  WriteFileBytes(path.toStdString(), ZipBuilder().Add(entries).Build());
  return path;
}

ZipEntrySpec Stored(const std::string& name, const std::string& content) {
  return StoredEntry(name, ToBytes(content));
}

// Bytes that do not repeat in short cycles, so that a misplaced chunk shows.
std::string PatternBytes(int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

// True when, along the middle of each side, every column or row of the band of Depth pixels at
// the edge holds a pixel that differs between the two images.
bool OutlineChanged(const QImage& before, const QImage& after) {
  constexpr int Depth = 3;
  const int width = before.width();
  const int height = before.height();
  auto differs = [&](int x, int y) { return before.pixel(x, y) != after.pixel(x, y); };
  auto bandChanged = [&](int along, bool horizontal, bool farSide) {
    for (int d = 0; d < Depth; ++d) {
      const int across = farSide ? (horizontal ? height : width) - 1 - d : d;
      if (horizontal ? differs(along, across) : differs(across, along)) return true;
    }
    return false;
  };
  if (after.size() != before.size()) return false;
  for (int x = width / 10; x < width - width / 10; ++x)
    if (!bandChanged(x, true, false) || !bandChanged(x, true, true)) return false;
  for (int y = height / 10; y < height - height / 10; ++y)
    if (!bandChanged(y, false, false) || !bandChanged(y, false, true)) return false;
  return true;
}

// True when the last line of the log lies within its view.
bool LastLineShown(const LogArea& log) {
  QTextCursor end(log.document());
  end.movePosition(QTextCursor::End);
  return log.viewport()->rect().contains(log.cursorRect(end));
}

// Offers files to the list as a file manager drops them (proposing a move, offering a copy too);
// what the list answers: whether it takes them, and with which action.
Qt::DropAction DropOnList(TForm1& form, const QStringList& files, QEvent::Type type) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files)
    urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  const QPoint at = form.FileBox->viewport()->rect().center();
  const Qt::DropActions offered = Qt::MoveAction | Qt::CopyAction;
  std::unique_ptr<QDropEvent> event;
  if (type == QEvent::DragEnter) {
    event = std::make_unique<QDragEnterEvent>(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  } else {
    event = std::make_unique<QDropEvent>(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  }
  event->setDropAction(Qt::MoveAction);  // what a file manager proposes within one disk
  QCoreApplication::sendEvent(form.FileBox->viewport(), event.get());
  return event->isAccepted() ? event->dropAction() : Qt::IgnoreAction;
}

// The files of an archive in several parts: stored, so that the large one takes three parts of
// 64 KB.
struct PartedFile {
  QString Name;
  std::string Content;
};

std::vector<PartedFile> PartedFiles(const QString& prefix) {
  return {{prefix + "large.bin", PatternBytes(150'000)}, {prefix + "small.txt", "sierra"}};
}

// Runs a tool in dir and tells whether it succeeded.
bool RunTool(const QString& dir, const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.setWorkingDirectory(dir);
  tool.setProcessChannelMode(QProcess::ForwardedChannels);
  tool.start(program, arguments);
  return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
         tool.exitCode() == 0;
}

// Writes the files to dir/source and archives them there with Info-ZIP's zip and the options
// given into archive (a path).
bool ZipFiles(const QString& dir, const std::vector<PartedFile>& files, const QString& archive,
              const QStringList& options) {
  const QString source = dir + "/source";
  if (!QDir().mkpath(source)) return false;
  QStringList arguments{"-q", "-X", "-0"};
  arguments << options << archive;
  for (const PartedFile& file : files) {
    WriteFileBytes((source + "/" + file.Name).toStdString(), ToBytes(file.Content));
    arguments << file.Name;
  }
  return RunTool(source, "zip", arguments);
}

// zip -s 64k: dir/name.z01, dir/name.z02 and dir/name.zip, which holds the central directory.
bool MakeSplitSet(const QString& dir, const QString& name, const std::vector<PartedFile>& files) {
  return ZipFiles(dir, files, dir + "/" + name + ".zip", {"-s", "64k"}) &&
         QFileInfo::exists(dir + "/" + name + ".z02") &&
         !QFileInfo::exists(dir + "/" + name + ".z03");
}

// An archive cut by split -b into dir/name.zip.001, .002 and .003.
bool MakeCutArchive(const QString& dir, const QString& name, const std::vector<PartedFile>& files) {
  const QString whole = dir + "/whole-" + name + ".zip";
  return ZipFiles(dir, files, whole, {}) &&
         RunTool(dir, "split",
                 {"-b", "64k", "-d", "-a", "3", "--numeric-suffixes=1", whole, name + ".zip."}) &&
         QFile::remove(whole) && QFileInfo::exists(dir + "/" + name + ".zip.003") &&
         !QFileInfo::exists(dir + "/" + name + ".zip.004");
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
  void enterOnFocusedButton_clicksIt_data();
  void enterOnFocusedButton_clicksIt();
  void focusedControl_isMarked_data();
  void focusedControl_isMarked();
  void window_atMinimumSize_cutsNoControlOff();
  void qtDialogTexts_followTheLocale();
  void addFiles_appendsSelectsFirstEnablesListAndMovesCurrentDirectory();
  void addFiles_movesSelectionFromThirdToFirstItem();
  void fileList_showsEscapedPathAndExtractsRealOne();
  void dropFiles_addsArchivesAsIfChosenAndIgnoresTheRest();
  void addParts_listsEachSetOnceByItsMainFile_data();
  void addParts_listsEachSetOnceByItsMainFile();
  void dropPiecesAndChooseParts_extractsEachSetOnce();
  void cancelFileDialog_clearsLogAndKeepsListAndButtons();
  void fileDialog_hasTitleFilterAndModeAndMatchesAnyCase();
  void deleteFiles_selectsFirstThenDisablesButtonsAndKeepsLog();
  void userMistakes_showMessageAndChangeNothing_data();
  void userMistakes_showMessageAndChangeNothing();
  void listArchive_writesListingIntoLog_data();
  void listArchive_writesListingIntoLog();
  void listArchive_zeroStamp_listsEveryEntryThenShowsErrorBox();
  void extractTwoArchives_logsWorkedExample();
  void extractSameArchiveAddedTwice_extractsItTwice();
  void extractLargeEntry_windowStaysResponsive();
  void stopRun_endsEntryInProgressAtOnce_data();
  void stopRun_endsEntryInProgressAtOnce();
  void failures_haveTheirReasonBelowTheirLine();
  void progress_movesInsideALargeEntryAndGoesWhenTheRunEnds();
  void arguments_addTheArchivesAmongThem();
  void darkTheme_keepsEveryTextReadable();
  void log_followsLastLineAcrossResizeUnlessScrolledAway();
  void target_leadingTildeMeansHomeDirectory();
  void targetButton_takesChoosersDirectoryHoweverClosed();
  void targetButton_escapeInChooserKeepsTarget();
  void targetButton_chooserOpensWholeOnScreen();

 private:
  QString InDir(const QString& name) const { return Dir->filePath(name); }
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
  QVERIFY(LogLinesOf(*Form).isEmpty());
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
  Form->Memo1->setPlainText("log line");
  QStringList visited{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  // The log lets Tab and Shift+Tab go on, and takes no typing.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  visited << QApplication::focusWidget()->objectName();
  QTest::keyClicks(Form->Memo1, "typed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  visited << QApplication::focusWidget()->objectName();
  QCOMPARE(visited, QStringList({"AddBtn", "ListBtn", "ExtractBtn", "FileBox", "DelBtn", "ZielVerz",
                                 "ZielBtn", "Memo1", "AddBtn", "Memo1", "ZielBtn"}));
  QCOMPARE(LogLinesOf(*Form), QStringList({"log line"}));
}

void TForm1Test::enterOnFocusedButton_clicksIt_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Return") << int(Qt::Key_Return);
  QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
}

void TForm1Test::enterOnFocusedButton_clicksIt() {
  QFETCH(int, key);
  AddFiles({InDir("a.zip"), InDir("b.zip")});
  QApplication::setActiveWindow(Form.get());
  QVERIFY(QTest::qWaitForWindowActive(Form.get()));
  Form->DelBtn->setFocus(Qt::TabFocusReason);
  QTest::keyClick(Form->DelBtn, Qt::Key(key));
  QCOMPARE(Form->FileBox->count(), 1);
  QCOMPARE(Form->FileBox->item(0)->text(), InDir("b.zip"));
}

void TForm1Test::focusedControl_isMarked_data() {
  QTest::addColumn<QString>("name");
  for (const char* name : {"AddBtn", "FileBox", "ZielVerz", "ZielBtn", "Memo1"})
    QTest::newRow(name) << QString(name);
}

// Reached with Tab, the control is outlined: along each of its four sides, the pixels near the
// edge change.
void TForm1Test::focusedControl_isMarked() {
  QFETCH(QString, name);
  AddFiles({InDir("a.zip"), InDir("b.zip")});
  Form->Memo1->setPlainText("log line");
  QApplication::setActiveWindow(Form.get());
  QVERIFY(QTest::qWaitForWindowActive(Form.get()));
  auto* control = Form->findChild<QWidget*>(name);
  QVERIFY(control);
  Form->ListBtn->setFocus(Qt::TabFocusReason);
  const QImage unfocused = control->grab().toImage();
  control->setFocus(Qt::TabFocusReason);
  QVERIFY(control->hasFocus());
  QVERIFY(OutlineChanged(unfocused, control->grab().toImage()));
}

void TForm1Test::window_atMinimumSize_cutsNoControlOff() {
  const QSize minimum = Form->minimumSize();
  QVERIFY(minimum.width() > 0 && minimum.height() > 0);
  // The designed size is allowed.
  QVERIFY(minimum.width() <= 596 && minimum.height() <= 374);
  Form->resize(1, 1);
  QCoreApplication::processEvents();
  QCOMPARE(Form->size(), minimum);
  const QRect inside = Form->Panel1->contentsRect();
  for (const QWidget* control : Form->Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    QVERIFY2(inside.contains(control->geometry()), qPrintable(control->objectName()));
  }
  QVERIFY(Form->Memo1->viewport()->height() >= 3 * QFontMetrics(Form->Memo1->font()).height());
}

void TForm1Test::qtDialogTexts_followTheLocale() {
  {
    const std::unique_ptr<QTranslator> german = InstallQtTranslations(QLocale(QLocale::German));
    QVERIFY(german);
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Suchen in:"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
  }
  QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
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
  QVERIFY(LogLinesOf(*Form).isEmpty());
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

void TForm1Test::fileList_showsEscapedPathAndExtractsRealOne() {
  const QString path = WriteArchive(InDir("new\nline\x1b[2J.zip"), {Stored("n.txt", "november")});
  AddFiles({path});
  const QString shown = InDir("new\\x0aline\\x1b[2J.zip");
  QCOMPARE(Form->FileBox->item(0)->text(), shown);
  QCOMPARE(Form->FileBox->item(0)->toolTip(), shown);
  Form->ZielVerz->setText(InDir("out"));

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  QCOMPARE(LogLinesOf(*Form).value(1), "Entpacke ZIP-Datei " + shown);
  QCOMPARE(LogLinesOf(*Form).last(), QString("Entpacken beendet - 0 Fehler"));
  QCOMPARE(FileContent(InDir("out/n.txt")), QByteArray("november"));
}

// Dropped from a file manager: the archives among the files are added in their order, as if
// chosen in the file dialog; folders, other files and missing ones are left out. A drop with no
// archive is refused, and so is every drop during a run.
void TForm1Test::dropFiles_addsArchivesAsIfChosenAndIgnoresTheRest() {
  QVERIFY(QDir().mkpath("drop/folder.zip"));
  const QString first = WriteArchive(InDir("drop/first.ZIP"), {Stored("f.txt", "foxtrot")});
  const QString second = WriteArchive(InDir("drop/second.zip"), {Stored("s.txt", "sierra")});
  QFile other(InDir("drop/notes.txt"));
  QVERIFY(other.open(QIODevice::WriteOnly));
  other.close();
  AddFiles({InDir("old.zip")});
  Form->Memo1->setPlainText("old line");
  QVERIFY(Form->FileBox->viewport()->acceptDrops());

  auto drop = [this](const QStringList& files, QEvent::Type type) {
    return DropOnList(*Form, files, type);
  };
  const QStringList dropped{InDir("drop/notes.txt"), first, InDir("drop/folder.zip"), second,
                            InDir("drop/missing.zip")};

  // Taken as a copy: the file manager must not delete the archive.
  QCOMPARE(drop(dropped, QEvent::DragEnter), Qt::CopyAction);
  QCOMPARE(drop({InDir("drop/notes.txt"), InDir("drop/folder.zip")}, QEvent::DragEnter),
           Qt::IgnoreAction);
  QCOMPARE(drop(dropped, QEvent::Drop), Qt::CopyAction);
  QCOMPARE(Form->FileBox->count(), 3);
  QCOMPARE(Form->FileBox->item(1)->text(), first);
  QCOMPARE(Form->FileBox->item(2)->text(), second);
  QCOMPARE(SelectedRow(), 0);
  QVERIFY(LogLinesOf(*Form).isEmpty());
  QCOMPARE(QDir::currentPath(), InDir("drop"));
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));

  // During a run nothing is added.
  Form->DelBtnClick();  // the old one, which does not exist
  QCOMPARE(Form->FileBox->item(0)->text(), first);
  Form->ZielVerz->setText(InDir("out"));
  SteppingClock clock;
  Qt::DropAction duringRun = Qt::CopyAction;
  QTimer probe;
  probe.setInterval(0);
  connect(&probe, &QTimer::timeout, this, [&] {
    if (IsExtractBusy() && duringRun == Qt::CopyAction) duringRun = drop({second}, QEvent::Drop);
  });
  probe.start();
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  probe.stop();
  QCOMPARE(duringRun, Qt::IgnoreAction);
  QCOMPARE(Form->FileBox->count(), 0);
  QCOMPARE(LogLinesOf(*Form).last(), QString("Entpacken beendet - 0 Fehler"));
  QCOMPARE(FileContent(InDir("out/f.txt")), QByteArray("foxtrot"));
  QCOMPARE(FileContent(InDir("out/s.txt")), QByteArray("sierra"));
}

void TForm1Test::addParts_listsEachSetOnceByItsMainFile_data() {
  QTest::addColumn<QStringList>("listed");  // added before
  QTest::addColumn<QStringList>("chosen");
  QTest::addColumn<QStringList>("expected");  // the list afterwards
  QTest::newRow("every part of a split set")
      << QStringList{} << QStringList{"set.z01", "set.z02", "set.zip"} << QStringList{"set.zip"};
  QTest::newRow("its first part alone")
      << QStringList{} << QStringList{"set.z01"} << QStringList{"set.zip"};
  QTest::newRow("its zip again, as any archive")
      << QStringList{"set.zip"} << QStringList{"set.zip"} << QStringList{"set.zip", "set.zip"};
  QTest::newRow("a part of a listed set")
      << QStringList{"set.zip"} << QStringList{"set.z01", "set.z02"} << QStringList{"set.zip"};
  QTest::newRow("the pieces of a cut archive")
      << QStringList{} << QStringList{"cut.zip.002", "cut.zip.001", "cut.zip.003"}
      << QStringList{"cut.zip.001"};
  QTest::newRow("a piece of a listed cut archive")
      << QStringList{"cut.zip.001"} << QStringList{"cut.zip.003"} << QStringList{"cut.zip.001"};
}

// Chosen in the file dialog, the parts of a split or cut archive are listed once, by the file
// that stands for the set (name.zip, name.zip.001).
void TForm1Test::addParts_listsEachSetOnceByItsMainFile() {
  QFETCH(QStringList, listed);
  QFETCH(QStringList, chosen);
  QFETCH(QStringList, expected);
  QVERIFY(MakeSplitSet(Dir->path(), "set", PartedFiles("")));
  QVERIFY(MakeCutArchive(Dir->path(), "cut", PartedFiles("")));
  auto inDir = [this](const QStringList& names) {
    QStringList paths;
    for (const QString& name : names)
      paths << InDir(name);
    return paths;
  };
  if (!listed.isEmpty()) AddFiles(inDir(listed));

  AddFiles(inDir(chosen));

  QStringList items;
  for (int row = 0; row < Form->FileBox->count(); ++row)
    items << Form->FileBox->item(row)->text();
  QCOMPARE(items, inDir(expected));
  QCOMPARE(SelectedRow(), 0);
}

// Dropped, the pieces of a cut archive are listed once, by the first; the run extracts that
// archive and a split set chosen by its parts once each, byte for byte.
void TForm1Test::dropPiecesAndChooseParts_extractsEachSetOnce() {
  const std::vector<PartedFile> cutFiles = PartedFiles("cut-");
  const std::vector<PartedFile> splitFiles = PartedFiles("split-");
  QVERIFY(MakeCutArchive(Dir->path(), "cut", cutFiles));
  QVERIFY(MakeSplitSet(Dir->path(), "set", splitFiles));
  const QStringList pieces{InDir("cut.zip.001"), InDir("cut.zip.002")};
  QCOMPARE(DropOnList(*Form, pieces, QEvent::DragEnter), Qt::CopyAction);
  QCOMPARE(DropOnList(*Form, pieces, QEvent::Drop), Qt::CopyAction);
  AddFiles({InDir("set.z01"), InDir("set.z02"), InDir("set.zip")});
  QCOMPARE(Form->FileBox->count(), 2);
  QCOMPARE(Form->FileBox->item(0)->text(), InDir("cut.zip.001"));
  QCOMPARE(Form->FileBox->item(1)->text(), InDir("set.zip"));
  const QString target = InDir("out");
  Form->ZielVerz->setText(target);

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  QCOMPARE(LogLinesOf(*Form), QStringList({
                                  "Entpacke in Verzeichnis: " + target,
                                  "Entpacke ZIP-Datei " + InDir("cut.zip.001"),
                                  "   Entpacke cut-large.bin",
                                  "   Entpacke cut-small.txt",
                                  "Entpacke ZIP-Datei " + InDir("set.zip"),
                                  "   Entpacke split-large.bin",
                                  "   Entpacke split-small.txt",
                                  "Entpacken beendet - 0 Fehler",
                              }));
  QStringList names;
  for (const std::vector<PartedFile>* files : {&cutFiles, &splitFiles}) {
    for (const PartedFile& file : *files) {
      names << file.Name;
      QCOMPARE(FileContent(target + "/" + file.Name),
               QByteArray(file.Content.data(), static_cast<qsizetype>(file.Content.size())));
    }
  }
  names.sort();
  QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
  QCOMPARE(Form->FileBox->count(), 0);
}

void TForm1Test::cancelFileDialog_clearsLogAndKeepsListAndButtons() {
  // Cancelled on an empty list: only the log changes.
  Form->Memo1->setPlainText("old line");
  AddFiles({});
  QVERIFY(LogLinesOf(*Form).isEmpty());
  QCOMPARE(Form->FileBox->count(), 0);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "ZielBtn"}));

  // Cancelled on a filled list, with a selection of its own.
  AddFiles({InDir("a.zip"), InDir("b.zip")});
  Form->FileBox->setCurrentRow(1);
  Form->Memo1->setPlainText("old line");
  AddFiles({});
  QVERIFY(LogLinesOf(*Form).isEmpty());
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
  QCOMPARE(LogLinesOf(*Form), QStringList({"log line"}));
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
  QCOMPARE(LogLinesOf(*Form), QStringList({"log line"}));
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

  QCOMPARE(LogLinesOf(*Form), QStringList{"INHALT VON ZIP-DATEI: " + path} + entryLines);
  QVERIFY(Boxes.empty());
  QCOMPARE(Form->FileBox->count(), 2);
}

void TForm1Test::listArchive_zeroStamp_listsEveryEntryThenShowsErrorBox() {
  ZipEntrySpec zero = Stored("zero.txt", "0");
  zero.DosDateTime = 0;
  const QString path =
      WriteArchive(InDir("stamps.zip"), {Stored("first.txt", "12345"), zero, Stored("after", "")});
  AddFiles({path});

  QTest::mouseClick(Form->ListBtn, Qt::LeftButton);

  QCOMPARE(LogLinesOf(*Form),
           QStringList({"INHALT VON ZIP-DATEI: " + path,
                        "first.txt" + QString(18, ' ') + "14:05:08" + QString(11, ' ') + "5 byte",
                        "zero.txt" + QString(19, ' ') + "??:??:??" + QString(11, ' ') + "1 byte",
                        "after" + QString(22, ' ') + "14:05:08" + QString(11, ' ') + "0 byte"}));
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

  QCOMPARE(LogLinesOf(*Form), QStringList({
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

  QCOMPARE(LogLinesOf(*Form), QStringList({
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
  const std::string largeContent = PatternBytes(LargeSize);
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

  SteppingClock clock;   // a pump after every chunk
  Form->RunWorkers = 1;  // the run's pumps are those of the one entry

  QTimer probe;
  probe.setInterval(0);
  connect(&probe, &QTimer::timeout, this, [&] {
    const qint64 written = LargestFileIn(target);
    if (!IsExtractBusy() || seen.MidEntry || written <= 0 || written >= LargeSize) return;
    seen.MidEntry = true;
    seen.LastLogLine = LogLinesOf(*Form).value(LogLinesOf(*Form).size() - 1);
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

  QCOMPARE(LogLinesOf(*Form), QStringList({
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

void TForm1Test::stopRun_endsEntryInProgressAtOnce_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("Escape") << 0;
  QTest::newRow("closing the window") << 1;
  QTest::newRow("Abbrechen") << 2;
}

// Asked to stop in the middle of a large entry, the run ends that entry at once (it fails, with
// its reason, and leaves no file), leaves the rest of its archive and the archives after it alone,
// and ends with its own line before the count. The list stays, so that the run can be started
// again. Closing the window closes it then; Escape and "Abbrechen" keep it open.
void TForm1Test::stopRun_endsEntryInProgressAtOnce() {
  QFETCH(int, how);
  const bool byClosing = how == 1;
  constexpr int LargeSize = 4 * 1024 * 1024;
  const std::string largeContent = PatternBytes(LargeSize);
  const QString first = WriteArchive(InDir("first.zip"), {Stored("a.txt", "alpha")});
  const QString second = WriteArchive(
      InDir("second.zip"), {Stored("large.bin", largeContent), Stored("after.txt", "after")});
  const QString third = WriteArchive(InDir("third.zip"), {Stored("c.txt", "charlie")});
  const QString target = InDir("out");
  AddFiles({first, second, third});
  Form->ZielVerz->setText(target);

  SteppingClock clock;   // a pump after every chunk of the large entry
  Form->RunWorkers = 1;  // the run's pumps are those of the one entry
  MidEntryProbe probe(target, LargeSize, [this, how] {
    QVERIFY(Form->StopBtn->isVisible());
    if (how == 1) {
      Form->close();
      QVERIFY(Form->isVisible());  // until the run has ended
    } else if (how == 0) {
      QTest::keyClick(Form->ZielVerz, Qt::Key_Escape);  // the edit passes it on to the window
    } else {
      QTest::mouseClick(Form->StopBtn, Qt::LeftButton);
    }
  });
  if (byClosing) {
    // Inside the program's event loop, which ends once the main window has closed.
    QTimer::singleShot(0, Form.get(),
                       [this] { QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton); });
    QTimer hang;
    hang.callOnTimeout([] { QCoreApplication::exit(1); });
    hang.start(60000);
    QCOMPARE(QApplication::exec(), 0);
  } else {
    QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  }

  QVERIFY(probe.Done);
  QCOMPARE(LogLinesOf(*Form), QStringList({
                                  "Entpacke in Verzeichnis: " + target,
                                  "Entpacke ZIP-Datei " + first,
                                  "   Entpacke a.txt",
                                  "Entpacke ZIP-Datei " + second,
                                  "   Entpacke large.bin",
                                  "  FEHLER! Datei wurde nicht entpackt.",
                                  "Abgebrochen.",
                                  "Entpacken beendet - 1 Fehler",
                              }));
  QCOMPARE(LogWithReasonsOf(*Form).at(5), QString("      Grund: abgebrochen"));
  QCOMPARE(FileContent(target + "/a.txt"), QByteArray("alpha"));
  QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList({"a.txt"}));
  QVERIFY(!Form->StopBtn->isVisible());
  QVERIFY(!Form->ProgressBar->isVisible());
  QCOMPARE(Form->FileBox->count(), 3);
  QCOMPARE(SelectedRow(), 1);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));
  QVERIFY(!QApplication::overrideCursor());
  QCOMPARE(Form->isVisible(), !byClosing);

  // The next run goes the whole way again.
  if (byClosing) return;
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  QCOMPARE(LogLinesOf(*Form).last(), QString("Entpacken beendet - 0 Fehler"));
  QCOMPARE(FileContent(target + "/c.txt"), QByteArray("charlie"));
  QCOMPARE(Form->FileBox->count(), 0);
}

// Each failure gets one line of its own, in a colour of its own, right below the line of the
// entry or the archive that failed; the run's own lines stay exactly as they are.
void TForm1Test::failures_haveTheirReasonBelowTheirLine() {
  ZipEntrySpec corrupt = Stored("corrupt.txt", "the stored bytes");
  corrupt.Crc ^= 1;
  ZipEntrySpec ppmd = Stored("ppmd.bin", "not really PPMd");
  ppmd.Method = archive::Method::Ppmd;
  const QString mixed = WriteArchive(
      InDir("mixed.zip"), {Stored("good.txt", "golf"), corrupt, ppmd, Stored("last.txt", "lima")});
  const QString notes = InDir("notes.zip");
  WriteFileBytes(notes.toStdString(), ToBytes("no archive at all\n"));
  // A set cut into three pieces, the middle one missing: the entries with bytes in it fail.
  const Bytes whole = ZipBuilder()
                          .Add(StoredEntry("p1.bin", Bytes(40000, 1)))
                          .Add(StoredEntry("p2.bin", Bytes(40000, 2)))
                          .Add(StoredEntry("p3.bin", Bytes(40000, 3)))
                          .Build();
  const QString cut = InDir("cut.zip.001");
  WriteFileBytes(cut.toStdString(), Bytes(whole.begin(), whole.begin() + 50000));
  WriteFileBytes(InDir("cut.zip.003").toStdString(), Bytes(whole.begin() + 100000, whole.end()));
  const QString full = WriteArchive(InDir("full.zip"), {Stored("f.txt", "foxtrot")});
  const QString target = InDir("out");
  AddFiles({mixed, notes, cut, full});
  Form->ZielVerz->setText(target);

  // Writes fail as on a full disk once the last archive is reached.
  int archive = -1;
  const FaultHookScope disk([&archive](platform::FileOperation operation, platform::FileHandle,
                                       std::int32_t count, std::int64_t) {
    if (operation == platform::FileOperation::Read || archive < 3) return count;
    errno = ENOSPC;
    return -1;
  });
  connect(Form->FileBox, &QListWidget::currentRowChanged, this,
          [&archive](int row) { archive = row; });
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);

  const QStringList lines{
      "Entpacke in Verzeichnis: " + target,
      "Entpacke ZIP-Datei " + mixed,
      "   Entpacke good.txt",
      "   Entpacke corrupt.txt",
      "   Entpacke ppmd.bin",
      "   Entpacke last.txt",
      "  FEHLER! Datei wurde nicht entpackt.",
      "Entpacke ZIP-Datei " + notes,
      "  FEHLER! Datei wurde nicht entpackt.",
      "Entpacke ZIP-Datei " + cut,
      "   Entpacke p1.bin",
      "   Entpacke p2.bin",
      "   Entpacke p3.bin",
      "  FEHLER! Datei wurde nicht entpackt.",
      "Entpacke ZIP-Datei " + full,
      "   Entpacke f.txt",
      "  FEHLER! Datei wurde nicht entpackt.",
      "Entpacken beendet - 4 Fehler",
  };
  if (LogLinesOf(*Form) != lines) qDebug() << LogWithReasonsOf(*Form);
  QCOMPARE(LogLinesOf(*Form), lines);
  QStringList withReasons = lines;
  withReasons.insert(16, "      Grund: Schreiben fehlgeschlagen: " +
                             QString::fromLocal8Bit(std::strerror(ENOSPC)));
  withReasons.insert(13, "      Grund: Teil des Archivs fehlt: cut.zip.002");
  withReasons.insert(12, "      Grund: Teil des Archivs fehlt: cut.zip.002");
  withReasons.insert(10, "   Grund: Teil des Archivs fehlt: cut.zip.002");
  withReasons.insert(8, "   Grund: keine ZIP-Datei");
  withReasons.insert(5, "      Grund: Verfahren PPMd (98) wird nicht unterstützt");
  withReasons.insert(4, "      Grund: Prüfsumme falsch (Daten beschädigt)");
  QCOMPARE(LogWithReasonsOf(*Form), withReasons);
  QCOMPARE(FileContent(target + "/good.txt"), QByteArray("golf"));
  QCOMPARE(FileContent(target + "/p1.bin"), QByteArray(40000, 1));
  QCOMPARE(FilesBelow(target), QStringList({"good.txt", "last.txt", "p1.bin"}));

  // The reason lines stand out from the others, in a colour that reads on the log's background.
  const QTextDocument* log = Form->Memo1->document();
  const QTextBlock entryLine = log->findBlockByNumber(3);
  const QTextBlock reasonLine = log->findBlockByNumber(4);
  QVERIFY(LogArea::IsReasonLine(reasonLine));
  QVERIFY(!LogArea::IsReasonLine(entryLine));
  const QColor reasonColour = reasonLine.begin().fragment().charFormat().foreground().color();
  QVERIFY(reasonColour != Form->Memo1->palette().color(QPalette::Text));
  const QColor base = Form->Memo1->palette().color(QPalette::Base);
  QVERIFY(std::abs(reasonColour.lightness() - base.lightness()) > 100);
}

// During a run, below the buttons on the left: "Datei N von M" with the share of the bytes, the
// stop button and a slim bar that moves inside one large entry; none of them after the run.
void TForm1Test::progress_movesInsideALargeEntryAndGoesWhenTheRunEnds() {
  constexpr int LargeSize = 8 * 1024 * 1024;
  const QString archive =
      WriteArchive(InDir("large.zip"),
                   {Stored("small.txt", "sierra"), Stored("large.bin", PatternBytes(LargeSize))});
  const QString target = InDir("out");
  AddFiles({archive});
  Form->ZielVerz->setText(target);
  QVERIFY(!Form->ProgressBar->isVisible());
  QVERIFY(!Form->StopBtn->isVisible());
  const QList<QWidget*> specified = Form->Panel1->findChildren<QWidget*>();

  SteppingClock clock;
  Form->RunWorkers = 1;  // the run's pumps are those of the one entry
  QList<int> values;
  QStringList labels;
  QTimer probe;
  probe.setInterval(0);
  connect(&probe, &QTimer::timeout, this, [&] {
    if (!IsExtractBusy() || !Form->ProgressBar->isVisible()) return;
    if (values.isEmpty() || values.last() != Form->ProgressBar->value()) {
      values << Form->ProgressBar->value();
      labels << Form->ProgressLabel->text();
    }
  });
  probe.start();
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  probe.stop();

  QCOMPARE(LogLinesOf(*Form).last(), QString("Entpacken beendet - 0 Fehler"));
  QVERIFY2(values.size() >= 5, qPrintable(QString::number(values.size())));
  QVERIFY(std::is_sorted(values.begin(), values.end()));
  QVERIFY(values.first() < Form->ProgressBar->maximum() / 2);
  QVERIFY(labels.last().startsWith("Datei 2 von 2 – "));
  QVERIFY(!Form->ProgressBar->isVisible());
  QVERIFY(!Form->StopBtn->isVisible());
  QVERIFY(!Form->ProgressLabel->isVisible());
  // The controls sit where they cover none of the others.
  for (QWidget* added :
       {static_cast<QWidget*>(Form->ProgressBar), static_cast<QWidget*>(Form->StopBtn),
        static_cast<QWidget*>(Form->ProgressLabel)}) {
    QVERIFY(Form->Panel1->contentsRect().contains(added->geometry()));
    for (QWidget* other : specified) {
      if (other == added || other->parentWidget() != Form->Panel1) continue;
      if (other == Form->ProgressBar || other == Form->StopBtn || other == Form->ProgressLabel)
        continue;
      QVERIFY2(!other->geometry().intersects(added->geometry()),
               qPrintable(added->objectName() + " covers " + other->objectName()));
    }
  }
}

// The program's arguments, as a file manager passes them: the archives go into the list, a
// folder and a text file are left out.
void TForm1Test::arguments_addTheArchivesAmongThem() {
  const QString first = WriteArchive(InDir("first.zip"), {Stored("a.txt", "a")});
  const QString jar = WriteArchive(InDir("tool.jar"), {Stored("b.txt", "b")});
  QDir().mkpath(InDir("folder.zip"));
  const QString text = InDir("readme.txt");
  WriteFileBytes(text.toStdString(), ToBytes("hello"));

  Form->AddArchivesFromArguments({first, InDir("folder.zip"), text, jar, InDir("missing.zip")});

  QCOMPARE(Form->FileBox->count(), 2);
  QCOMPARE(Form->FileBox->item(0)->text(), first);
  QCOMPARE(Form->FileBox->item(1)->text(), jar);
  QCOMPARE(EnabledButtons(), QStringList({"AddBtn", "DelBtn", "ListBtn", "ExtractBtn", "ZielBtn"}));
}

// Under a dark palette the captions that are black on a light button face take the theme's own
// colour, so that none of them vanishes on a dark face.
void TForm1Test::darkTheme_keepsEveryTextReadable() {
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(DarkPalette());
  {
    TForm1 window;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
      const QPalette look = button->palette();
      const int contrast = std::abs(look.color(QPalette::Active, QPalette::ButtonText).lightness() -
                                    look.color(QPalette::Active, QPalette::Button).lightness());
      QVERIFY2(contrast > 100, qPrintable(button->objectName()));
    }
    TForm3 chooser(&window);
    const QPalette cream = chooser.palette();
    QVERIFY(std::abs(cream.color(QPalette::WindowText).lightness() -
                     cream.color(QPalette::Window).lightness()) > 100);
    const QPalette list = chooser.DirectoryListBox1->palette();
    QVERIFY(std::abs(list.color(QPalette::Text).lightness() -
                     list.color(QPalette::Base).lightness()) > 100);
  }
  QApplication::setPalette(saved);
  // Under the light palette the designed black captions stay.
  TForm1 light;
  QCOMPARE(light.AddBtn->palette().color(QPalette::Active, QPalette::ButtonText),
           QColor(Qt::black));
}

// The log shows its last line as lines come in, also after the window has been made smaller
// during a run; once the user scrolls away from the end, it stays where the user put it until the
// user scrolls back to the end.
void TForm1Test::log_followsLastLineAcrossResizeUnlessScrolledAway() {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 60; ++i)
    entries.push_back(Stored("file" + std::to_string(i) + ".txt", "x"));
  entries.push_back(Stored("large.bin", PatternBytes(1024 * 1024)));
  for (int i = 60; i < 120; ++i)
    entries.push_back(Stored("file" + std::to_string(i) + ".txt", "x"));
  const QString archive = WriteArchive(InDir("many.zip"), entries);
  AddFiles({archive});
  Form->ZielVerz->setText(InDir("out"));
  LogArea& log = *Form->Memo1;

  bool shownBeforeResize = false;
  {
    SteppingClock clock;
    Form->RunWorkers = 1;  // the run's pumps are those of the one entry
    MidEntryProbe probe(InDir("out"), 1024 * 1024, [&] {
      shownBeforeResize = LastLineShown(log);
      Form->resize(Form->minimumSize());
    });
    QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
    QVERIFY(probe.Done);
  }
  QCoreApplication::processEvents();
  QVERIFY(shownBeforeResize);
  QCOMPARE(Form->size(), Form->minimumSize());
  QCOMPARE(LogLinesOf(*Form).last(), QString("Entpacken beendet - 0 Fehler"));
  QVERIFY(LastLineShown(log));

  // Scrolled away by the user: new lines do not move the view.
  QTest::keyClick(&log, Qt::Key_PageUp);
  const int scrolledTo = log.verticalScrollBar()->value();
  QVERIFY(!LastLineShown(log));
  MemoLines lines(log);
  lines.AppendLine("one more");
  Form->resize(Form->width() + 40, Form->height() + 40);
  QCoreApplication::processEvents();
  QCOMPARE(log.verticalScrollBar()->value(), scrolledTo);
  QVERIFY(!LastLineShown(log));

  // Back at the end, the view follows again.
  QTest::keyClick(&log, Qt::Key_End);
  lines.AppendLine("and the last");
  QCoreApplication::processEvents();
  QVERIFY(LastLineShown(log));
  QCOMPARE(LogLinesOf(*Form).last(), QString("and the last"));
}

void TForm1Test::target_leadingTildeMeansHomeDirectory() {
  const QByteArray savedHome = qgetenv("HOME");
  QVERIFY(QDir().mkdir("home"));
  qputenv("HOME", InDir("home").toUtf8());
  const QString archive = WriteArchive(InDir("tilde.zip"), {Stored("t.txt", "tango")});
  AddFiles({archive});
  Form->ZielVerz->setText("~/Entpackt");

  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  qputenv("HOME", savedHome);

  QCOMPARE(LogLinesOf(*Form).first(), "Entpacke in Verzeichnis: " + InDir("home/Entpackt"));
  QCOMPARE(FileContent(InDir("home/Entpackt/t.txt")), QByteArray("tango"));
  QVERIFY(!QFileInfo::exists(InDir("~")));
  QCOMPARE(Form->ZielVerz->text(), QString("~/Entpackt"));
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

void TForm1Test::targetButton_escapeInChooserKeepsTarget() {
  QVERIFY(QDir().mkpath("alpha"));
  Form->ZielVerz->setText("typed target");
  OnChooser = [this](QDialog& dialog) {
    DirectoryList& list = *Chooser->DirectoryListBox1;
    list.SetDirectory(Dir->path());
    list.OpenLine(static_cast<int>(list.count()) - 1);  // alpha, opened
    QTest::keyClick(&list, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
  };
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
  QCOMPARE(Form->ZielVerz->text(), QString("typed target"));

  // The close box still takes the directory it shows.
  OnChooser = [](QDialog& dialog) { dialog.close(); };
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
  QCOMPARE(Form->ZielVerz->text(), InDir("alpha"));
}

// The chooser opens at its designed place when it fits on the main window's screen, else moved
// just as far as needed to be whole on it (CTest runs this once more on a 640 x 480 screen).
void TForm1Test::targetButton_chooserOpensWholeOnScreen() {
  QRect frame;
  OnChooser = [&frame](QDialog& dialog) { frame = dialog.frameGeometry(); };
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);

  const QRect screen = Form->screen()->availableGeometry();
  QVERIFY(screen.contains(frame));
  const QRect designed(QPoint(416, 182), frame.size());
  if (screen.contains(designed)) {
    QCOMPARE(frame.topLeft(), designed.topLeft());
  } else {
    QCOMPARE(frame.right(), screen.right());  // moved left just enough
    QCOMPARE(frame.top(), designed.top());    // the designed height fits
  }
}

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"

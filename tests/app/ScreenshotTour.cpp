// A tour of the windows on a real display, for scripts/screenshots.sh: it opens the file dialog
// (in the language of the environment), lists an archive, extracts a large one, opens the
// chooser, answers a user mistake, stops a run with Escape in the window at its smallest size
// with the focus in the log, asks for a password, first and after a wrong one, shows a run whose
// entries fail with their reasons, and shows the windows once more under a dark palette; it saves
// what the screen shows at each step into the folder named by KAV_SCREENSHOT_DIR. Not part of the
// test suite.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "app/DirectoryList.h"
#include "app/LogArea.h"
#include "app/PasswordDialog.h"
#include "app/QtTranslations.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "archive/unzip/ExtractEntry.h"
#include "testkit/Files.h"
#include "testkit/ZipBuilder.h"
#include "tests/app/DarkPalette.h"
#include "tests/app/RunProbes.h"

namespace {

constexpr int LargeSize = 24 * 1024 * 1024;

void WriteArchive(const QString& path, const std::vector<ZipEntrySpec>& entries) {
  WriteFileBytes(path.toStdString(), ZipBuilder().Add(entries).Build());
}

ZipEntrySpec Sized(const std::string& name, std::size_t size) {
  return StoredEntry(name, Bytes(size, 'x'));
}

}  // namespace

class ScreenshotTour : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void fileDialog();
  void mainWindowAfterListing();
  void mainWindowDuringExtraction();
  void chooser();
  void messageBox();
  void stoppedRunAtSmallestSize();
  void passwordDialog();
  void runWithFailures();
  void darkTheme();

 private:
  // Saves the whole screen and the window alone as name.png and name-window.png.
  void Save(const QString& name, QWidget& window);

  QString OutputDir;
  QTemporaryDir Dir;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TForm3> Chooser;
  QStringList Archives;
  std::unique_ptr<QTranslator> QtTexts;
};

void ScreenshotTour::initTestCase() {
  OutputDir = qEnvironmentVariable("KAV_SCREENSHOT_DIR");
  QVERIFY2(!OutputDir.isEmpty(), "KAV_SCREENSHOT_DIR names no folder");
  QVERIFY(QDir().mkpath(OutputDir));
  QVERIFY(Dir.isValid());
  QDir root(Dir.path());
  for (const char* sub : {"archive", "ziel/dokumente", "ziel/bilder", "ziel/musik"})
    QVERIFY(root.mkpath(sub));

  Archives << root.filePath("archive/beispiel.zip") << root.filePath("archive/gross.zip");
  WriteArchive(Archives[0], {Sized("readme.txt", 1234), Sized("lizenz.txt", 35147),
                             Sized("daten/tabelle.csv", 208311), Sized("daten/leer.dat", 0),
                             Sized("bilder/urlaub-am-see-2023-sommer.jpg", 1893003)});
  WriteArchive(Archives[1], {Sized("handbuch.pdf", 88012), Sized("installation.iso", LargeSize),
                             Sized("hinweise.txt", 512)});
  QVERIFY(QDir::setCurrent(root.filePath("ziel")));
  QtTexts = InstallQtTranslations(QLocale());

  Form = std::make_unique<TForm1>();
  Chooser = std::make_unique<TForm3>(Form.get());
  Form1 = Form.get();
  Form3 = Chooser.get();
  Form->RunFileDialog = [this](QFileDialog&) { return Archives; };
  QApplication::setApplicationName(ApplicationTitle);
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

void ScreenshotTour::cleanupTestCase() {
  Form3 = nullptr;
  Form1 = nullptr;
  Chooser.reset();
  Form.reset();
}

void ScreenshotTour::Save(const QString& name, QWidget& window) {
  window.repaint();
  QTest::qWait(300);  // let the window manager draw its frame
  QScreen* screen = QGuiApplication::primaryScreen();
  QVERIFY(screen->grabWindow(0).save(OutputDir + "/" + name + ".png"));
  QVERIFY(window.grab().save(OutputDir + "/" + name + "-window.png"));
}

void ScreenshotTour::fileDialog() {
  // The real dialog in the folder of the archives, cancelled after the picture.
  Form->RunFileDialog = [this](QFileDialog& dialog) {
    dialog.setDirectory(QFileInfo(Archives[0]).absolutePath());
    dialog.show();
    if (QTest::qWaitForWindowExposed(&dialog)) Save("0-file-dialog", dialog);
    dialog.reject();
    return QStringList();
  };
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  Form->RunFileDialog = [this](QFileDialog&) { return Archives; };
}

void ScreenshotTour::mainWindowAfterListing() {
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  QTest::mouseClick(Form->ListBtn, Qt::LeftButton);
  Save("1-listing", *Form);
}

void ScreenshotTour::mainWindowDuringExtraction() {
  SteppingClock clock;
  MidEntryProbe probe(Form->ZielVerz->text(), LargeSize, [this] {
    QScreen* screen = QGuiApplication::primaryScreen();
    Form->repaint();
    QVERIFY(screen->grabWindow(0).save(OutputDir + "/2-extracting.png"));
    QVERIFY(Form->grab().save(OutputDir + "/2-extracting-window.png"));
  });
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  QVERIFY(probe.Done);
}

void ScreenshotTour::chooser() {
  // The target folder, with one of its subdirectories selected by a click.
  DirectoryList& list = *Chooser->DirectoryListBox1;
  list.SetDirectory(Dir.filePath("ziel"));
  list.setCurrentRow(list.count() - 2);
  QTimer::singleShot(0, this, [this] {
    Save("3-chooser", *Chooser);
    Chooser->close();
  });
  QTest::mouseClick(Form->ZielBtn, Qt::LeftButton);
}

void ScreenshotTour::messageBox() {
  QTimer::singleShot(0, this, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    Save("4-message", *box);
    box->accept();
  });
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);  // disabled: nothing happens
  Form->ExtractBtnClick();                              // the empty list's message
}

void ScreenshotTour::stoppedRunAtSmallestSize() {
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  Form->resize(Form->minimumSize());
  QFile::remove(Form->ZielVerz->text() + "/installation.iso");
  SteppingClock clock;
  MidEntryProbe probe(Form->ZielVerz->text(), LargeSize,
                      [this] { QTest::keyClick(Form->FileBox, Qt::Key_Escape); });
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  QVERIFY(probe.Done);
  Form->Memo1->setFocus(Qt::TabFocusReason);
  Save("5-stopped-smallest", *Form);
}

void ScreenshotTour::passwordDialog() {
  // Asked as a run asks when it meets the archive's first encrypted entry: empty at first, then
  // after a wrong password with a few characters typed.
  struct Step {
    int Attempt;
    const char* Typed;
    const char* Name;
  };
  for (const Step& step : {Step{1, "", "6-password"}, Step{2, "geheim", "7-password-wrong"}}) {
    QTimer::singleShot(0, this, [this, step] {
      auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      QTest::keyClicks(dialog->PasswordEdit, step.Typed);
      Save(step.Name, *dialog);
      dialog->reject();
    });
    QVERIFY(!Form->Ask(Archives[0].toStdString(), step.Attempt));
    // A check inside the timer's function fails nothing here: the picture shows that it ran.
    QVERIFY(QFile::exists(OutputDir + "/" + step.Name + ".png"));
  }
}

void ScreenshotTour::runWithFailures() {
  QDir root(Dir.path());
  ZipEntrySpec corrupt = Sized("bericht.docx", 48213);
  corrupt.Crc ^= 1;
  ZipEntrySpec ppmd = Sized("praesentation.pptx", 912004);
  ppmd.Method = archive::Method::Ppmd;
  const QString damaged = root.filePath("archive/beschaedigt.zip");
  WriteArchive(damaged, {Sized("liesmich.txt", 812), corrupt, ppmd, Sized("notizen.txt", 2210)});
  const QString text = root.filePath("archive/einkauf.zip");
  WriteFileBytes(text.toStdString(), ToBytes("Milch, Brot, Butter\n"));
  Form->RunFileDialog = [damaged, text](QFileDialog&) { return QStringList{damaged, text}; };
  Form->resize(Form->sizeHint().expandedTo(QSize(596, 378)));
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  Save("8-failures", *Form);
}

void ScreenshotTour::darkTheme() {
  // A dark palette as dark desktop themes set it, with Qt's Fusion style; the windows are made
  // anew under it.
  const QPalette saved = QApplication::palette();
  QApplication::setStyle("Fusion");
  QApplication::setPalette(DarkPalette());
  {
    TForm1 window;
    TForm3 chooser(&window);
    Form1 = &window;
    Form3 = &chooser;
    window.RunFileDialog = [this](QFileDialog&) { return Archives; };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.AddBtn, Qt::LeftButton);
    QTest::mouseClick(window.ListBtn, Qt::LeftButton);
    Save("9-dark-listing", window);
    chooser.DirectoryListBox1->SetDirectory(Dir.filePath("ziel"));
    QTimer::singleShot(0, this, [this, &chooser] {
      Save("10-dark-chooser", chooser);
      chooser.close();
    });
    QTest::mouseClick(window.ZielBtn, Qt::LeftButton);
    QTimer::singleShot(0, this, [this] {
      auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      Save("11-dark-password", *dialog);
      dialog->reject();
    });
    QVERIFY(!window.Ask(Archives[0].toStdString(), 2));
    Form1 = Form.get();
    Form3 = Chooser.get();
  }
  QApplication::setPalette(saved);
}

QTEST_MAIN(ScreenshotTour)
#include "ScreenshotTour.moc"

// A tour of the two windows on a real display, for scripts/screenshots.sh: it lists an archive,
// extracts a large one, opens the chooser and answers a user mistake, and saves what the screen
// shows at each step into the folder named by KAV_SCREENSHOT_DIR. Not part of the test suite.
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
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "archive/unzip/ExtractEntry.h"
#include "tests/support/ZipBuilder.h"

namespace {

constexpr int LargeSize = 24 * 1024 * 1024;

void WriteArchive(const QString& path, const std::vector<ZipEntrySpec>& entries) {
  ZipBuilder builder;
  for (const ZipEntrySpec& entry : entries)
    builder.Add(entry);
  const Bytes bytes = builder.Build();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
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
  void mainWindowAfterListing();
  void mainWindowDuringExtraction();
  void chooser();
  void messageBox();

 private:
  // Saves the whole screen and the window alone as name.png and name-window.png.
  void Save(const QString& name, QWidget& window);

  QString OutputDir;
  QTemporaryDir Dir;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TForm3> Chooser;
  QStringList Archives;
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

void ScreenshotTour::mainWindowAfterListing() {
  QTest::mouseClick(Form->AddBtn, Qt::LeftButton);
  QTest::mouseClick(Form->ListBtn, Qt::LeftButton);
  Save("1-listing", *Form);
}

void ScreenshotTour::mainWindowDuringExtraction() {
  const QString large = Form->ZielVerz->text() + "/installation.iso";
  bool saved = false;
  QTimer probe;
  probe.setInterval(0);
  connect(&probe, &QTimer::timeout, this, [&] {
    if (saved || !IsExtractBusy() || QFileInfo(large).size() < LargeSize / 3) return;
    saved = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    Form->repaint();
    QVERIFY(screen->grabWindow(0).save(OutputDir + "/2-extracting.png"));
    QVERIFY(Form->grab().save(OutputDir + "/2-extracting-window.png"));
  });
  probe.start();
  QTest::mouseClick(Form->ExtractBtn, Qt::LeftButton);
  probe.stop();
  QVERIFY(saved);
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

QTEST_MAIN(ScreenshotTour)
#include "ScreenshotTour.moc"

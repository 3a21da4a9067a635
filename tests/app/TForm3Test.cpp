// The directory chooser driven through its widgets, offscreen, over a directory tree made in a
// temporary directory.
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/DirectoryList.h"
#include "app/Unit3.h"

class TForm3Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void window_hasDesignedCaptionsColourAndPlace();
  void tabKey_walksControlsInDesignedOrder();
  void list_showsPathLevelsThenSubdirectories();
  void okWithOneClickSelection_takesSubdirectory();
  void okOnRootLine_takesRoot();
  void closeBoxAfterDoubleClick_keepsOpenedDirectory();
  void enterOnLine_opensItWithoutClosing();
  void reopening_keepsDirectoryAndSelectionAndReadsListAfresh();
  void escape_closesAsCancelled();
  void keptWithin_movesJustEnough_data();
  void keptWithin_movesJustEnough();
  void mountPointBox_followsListAndReturnsToLastDirectory();

 private:
  QString InDir(const QString& name) const { return Dir->filePath(name); }
  QStringList LineTexts() const;
  int RowOf(const QString& text) const;
  void ClickLine(const QString& text);
  // Runs the chooser's modal loop; act plays the user once the chooser is up.
  int RunModal(const std::function<void()>& act);

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<TForm3> Chooser;
};

void TForm3Test::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  QDir root(Dir->path());
  QVERIFY(root.mkpath("alpha/inner"));
  QVERIFY(root.mkpath("Beta"));
  QVERIFY(root.mkpath(".hidden"));
  QFile file(InDir("file.txt"));
  QVERIFY(file.open(QIODevice::WriteOnly));

  Chooser = std::make_unique<TForm3>();
  Chooser->DirectoryListBox1->SetDirectory(Dir->path());
}

void TForm3Test::cleanup() {
  Chooser.reset();
  Dir.reset();
}

QStringList TForm3Test::LineTexts() const {
  QStringList texts;
  for (int row = 0; row < Chooser->DirectoryListBox1->count(); ++row)
    texts << Chooser->DirectoryListBox1->item(row)->text();
  return texts;
}

int TForm3Test::RowOf(const QString& text) const {
  return static_cast<int>(LineTexts().lastIndexOf(text));
}

void TForm3Test::ClickLine(const QString& text) {
  DirectoryList& list = *Chooser->DirectoryListBox1;
  const QListWidgetItem* line = list.item(RowOf(text));
  QVERIFY2(line, qPrintable(text));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(line).center());
}

int TForm3Test::RunModal(const std::function<void()>& act) {
  QTimer::singleShot(0, Chooser.get(), [this, act] {
    act();
    if (Chooser->isVisible()) Chooser->reject();  // never leave the loop hanging
  });
  return Chooser->exec();
}

void TForm3Test::window_hasDesignedCaptionsColourAndPlace() {
  QCOMPARE(Chooser->windowTitle(), QString("Verzeichnis auswählen"));
  QCOMPARE(Chooser->Button1->text(), QString("OK"));
  QCOMPARE(Chooser->Label2->text(), QString("&Laufwerk:"));
  QCOMPARE(Chooser->Label2->buddy(), Chooser->DriveComboBox1);
  QCOMPARE(Chooser->Label1->text(), QString("Verzeichnis:"));
  QCOMPARE(Chooser->palette().color(QPalette::Window), QColor(0xFE, 0xFC, 0xDA));
  QVERIFY(!(Chooser->windowFlags() & Qt::WindowMinMaxButtonsHint));
  QVERIFY(Chooser->windowFlags() & Qt::WindowCloseButtonHint);
  Chooser->show();
  QVERIFY(QTest::qWaitForWindowExposed(Chooser.get()));
  QCOMPARE(Chooser->pos(), QPoint(416, 182));
  // It can be made larger, and smaller down to where its controls end.
  Chooser->resize(1, 1);
  QCoreApplication::processEvents();
  for (const QWidget* control : Chooser->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    QVERIFY2(Chooser->rect().contains(control->geometry()), qPrintable(control->objectName()));
}

void TForm3Test::tabKey_walksControlsInDesignedOrder() {
  Chooser->show();
  QApplication::setActiveWindow(Chooser.get());
  QVERIFY(QTest::qWaitForWindowActive(Chooser.get()));
  Chooser->DirectoryListBox1->setFocus();
  QStringList visited{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(visited,
           QStringList({"DirectoryListBox1", "Button1", "DriveComboBox1", "DirectoryListBox1"}));
}

void TForm3Test::list_showsPathLevelsThenSubdirectories() {
  Chooser->DirectoryListBox1->SetDirectory(InDir("alpha"));

  // The root, every level down to alpha, then alpha's subdirectory.
  QStringList levels = InDir("alpha").split('/', Qt::SkipEmptyParts);
  QStringList expected = QStringList{"/"} + levels + QStringList{"inner"};
  QCOMPARE(LineTexts(), expected);
  DirectoryList& list = *Chooser->DirectoryListBox1;
  QCOMPARE(list.PathAt(0), QString("/"));
  QCOMPARE(list.PathAt(1), "/" + levels[0]);
  QCOMPARE(list.PathAt(static_cast<int>(levels.size())), InDir("alpha"));
  QCOMPARE(list.PathAt(static_cast<int>(levels.size()) + 1), InDir("alpha/inner"));
  QCOMPARE(list.SelectedRow(), static_cast<int>(levels.size()));  // the current directory's line

  // Subdirectories by name in any letter case; hidden ones and files are left out.
  Chooser->DirectoryListBox1->SetDirectory(Dir->path());
  QCOMPARE(LineTexts().mid(LineTexts().size() - 2), QStringList({"alpha", "Beta"}));
  QVERIFY(!LineTexts().contains(".hidden"));
  QVERIFY(!LineTexts().contains("file.txt"));
}

void TForm3Test::okWithOneClickSelection_takesSubdirectory() {
  const int result = RunModal([this] {
    ClickLine("Beta");
    QCOMPARE(Chooser->CurrentDirectory(), Dir->path());  // selected, not opened
    QTest::mouseClick(Chooser->Button1, Qt::LeftButton);
  });
  QCOMPARE(result, int(QDialog::Accepted));
  QCOMPARE(Chooser->CurrentDirectory(), InDir("Beta"));
  QCOMPARE(LineTexts().last(), QString("Beta"));  // the list was read anew
}

void TForm3Test::okOnRootLine_takesRoot() {
  RunModal([this] {
    ClickLine("/");
    QTest::mouseClick(Chooser->Button1, Qt::LeftButton);
  });
  QCOMPARE(Chooser->CurrentDirectory(), QString("/"));
  QCOMPARE(LineTexts().first(), QString("/"));
}

void TForm3Test::closeBoxAfterDoubleClick_keepsOpenedDirectory() {
  const int result = RunModal([this] {
    DirectoryList& list = *Chooser->DirectoryListBox1;
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                       list.visualItemRect(list.item(RowOf("alpha"))).center());
    QCOMPARE(LineTexts().last(), QString("inner"));
    ClickLine("inner");  // selected only: the close box does not take it
    Chooser->close();
  });
  QCOMPARE(result, int(QDialog::Rejected));
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha"));
}

void TForm3Test::enterOnLine_opensItWithoutClosing() {
  RunModal([this] {
    DirectoryList& list = *Chooser->DirectoryListBox1;
    list.setFocus();
    list.setCurrentRow(RowOf("alpha"));
    QTest::keyClick(&list, Qt::Key_Return);
    QVERIFY(Chooser->isVisible());
    QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha"));
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Enter);
    QVERIFY(Chooser->isVisible());
    Chooser->close();
  });
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha/inner"));
}

void TForm3Test::reopening_keepsDirectoryAndSelectionAndReadsListAfresh() {
  RunModal([this] {
    Chooser->DirectoryListBox1->OpenLine(RowOf("alpha"));
    ClickLine("inner");
    Chooser->close();
  });
  QVERIFY(QDir().mkdir(InDir("alpha/fresh")));
  QStringList shown;
  RunModal([this, &shown] {
    shown = LineTexts();
    QTest::mouseClick(Chooser->Button1, Qt::LeftButton);  // on the line still selected
  });
  QCOMPARE(shown.mid(shown.size() - 2), QStringList({"fresh", "inner"}));
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha/inner"));

  // A current directory deleted meanwhile gives way to the nearest level that still exists.
  QVERIFY(QDir().rmdir(InDir("alpha/inner")));
  RunModal([this, &shown] {
    shown = LineTexts();
    Chooser->close();
  });
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha"));
  QCOMPARE(shown.last(), QString("fresh"));
}

void TForm3Test::escape_closesAsCancelled() {
  const int result = RunModal([this] {
    Chooser->DirectoryListBox1->OpenLine(RowOf("alpha"));
    QTest::keyClick(Chooser->DirectoryListBox1, Qt::Key_Escape);
    QVERIFY(!Chooser->isVisible());
  });
  QCOMPARE(result, TForm3::Cancelled);
}

void TForm3Test::keptWithin_movesJustEnough_data() {
  QTest::addColumn<QRect>("frame");
  QTest::addColumn<QRect>("screen");
  QTest::addColumn<QPoint>("placed");
  const QRect designed(416, 182, 264, 265);
  QTest::newRow("fits") << designed << QRect(0, 0, 1024, 768) << QPoint(416, 182);
  QTest::newRow("too far right") << designed << QRect(0, 0, 640, 480) << QPoint(376, 182);
  QTest::newRow("too far down") << designed << QRect(0, 0, 800, 400) << QPoint(416, 135);
  QTest::newRow("screen to the right of the origin")
      << designed << QRect(1280, 100, 800, 600) << QPoint(1280, 182);
  QTest::newRow("larger than the screen: top left stays visible")
      << designed << QRect(0, 0, 200, 200) << QPoint(0, 0);
}

void TForm3Test::keptWithin_movesJustEnough() {
  QFETCH(QRect, frame);
  QFETCH(QRect, screen);
  QFETCH(QPoint, placed);
  QCOMPARE(KeptWithin(frame, screen), placed);
}

void TForm3Test::mountPointBox_followsListAndReturnsToLastDirectory() {
  QComboBox& box = *Chooser->DriveComboBox1;
  QCOMPARE(box.itemText(0), QString("/"));
  Chooser->DirectoryListBox1->SetDirectory(InDir("alpha"));
  // The mount point the box shows is the longest of its entries that holds the directory (the
  // system's own answer may be empty, as inside a chroot).
  QString ownMount;
  for (int i = 0; i < box.count(); ++i) {
    const QString point = box.itemText(i);
    const QString prefix = point.endsWith('/') ? point : point + '/';
    if (InDir("alpha").startsWith(prefix) && point.size() > ownMount.size()) ownMount = point;
  }
  QCOMPARE(box.currentText(), ownMount);

  // Choosing the mount point the list is on keeps the list where it is.
  emit box.activated(box.currentIndex());
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha"));

  // Another mount point on which the list has not been yet goes to its root.
  const QString startMount = QStorageInfo(QDir::currentPath()).rootPath();  // may be empty too
  int other = -1;
  for (int i = 0; i < box.count() && other < 0; ++i)
    if (box.itemText(i) != ownMount && box.itemText(i) != startMount) other = i;
  if (other < 0) QSKIP("no further mount point on this machine");
  const QString otherMount = box.itemText(other);
  emit box.activated(other);
  QCOMPARE(box.currentText(), otherMount);
  QCOMPARE(Chooser->CurrentDirectory(), otherMount);
  emit box.activated(box.findText(ownMount));
  QCOMPARE(Chooser->CurrentDirectory(), InDir("alpha"));
}

QTEST_MAIN(TForm3Test)
#include "TForm3Test.moc"

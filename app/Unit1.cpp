#include "app/Unit1.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "app/FocusMark.h"
#include "app/Fonts.h"
#include "app/Label.h"
#include "app/LogArea.h"
#include "app/MemoLines.h"
#include "app/PasswordDialog.h"
#include "app/ProgressStrip.h"
#include "app/RowDelegate.h"
#include "app/Unit3.h"
#include "archive/ExtractRun.h"
#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"
#include "archive/ZipRead.h"
#include "archive/source/ArchiveParts.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

using namespace archive;

TForm1* Form1 = nullptr;

namespace {

// The window as designed: 604 x 405 pixels outside. The client area is that less a sizeable
// frame of 4 pixels on each side and a title bar of 19.
constexpr int OuterWidth = 604;
constexpr int OuterHeight = 405;
constexpr int ClientWidth = OuterWidth - 2 * 4;
constexpr int ClientHeight = OuterHeight - 2 * 4 - 19;
constexpr int Panel1Height = 165;
constexpr int FileBoxRowHeight = 13;
constexpr int ArchivePathRole = Qt::UserRole;  // the path of the archive that an item stands for

// The engine's pump: puts the new log lines into the log and lets Qt handle what is pending
// (repaints, clicks, typing) in the middle of a long extraction. The engine pumps once per entry
// besides its pumps by elapsed time; the window is served at most every WindowServiceMs, so that
// a run of many small entries costs about what the engine costs, and still 25 times a second.
// The progress controls follow at most every ProgressServiceMs: ten times a second reads as
// smooth, and costs a run of many small entries nothing it would notice.
// The log takes its new lines more often, every LogServiceMs: what a run's last pump leaves goes
// in after the run, when nothing else is left to do beside it (20000 small entries with 8
// workers: 40 ms of lines took 10 to 20 ms there). Taking them in runs nothing of the program's,
// so a pump that only does that tells the engine it let nothing act.
constexpr std::uint32_t WindowServiceMs = 40;
constexpr std::uint32_t ProgressServiceMs = 100;
constexpr std::uint32_t LogServiceMs = 10;
LogArea* PumpedLog = nullptr;
TForm1* PumpedWindow = nullptr;
std::uint32_t LastProcessedTick = 0;
std::uint32_t LastProgressTick = 0;
std::uint32_t LastLogTick = 0;

bool ProcessPendingEvents() {
  const std::uint32_t now = platform::TickCount();
  if (PumpedLog && static_cast<std::uint32_t>(now - LastLogTick) >= LogServiceMs) {
    LastLogTick = now;
    PumpedLog->Flush();
  }
  if (static_cast<std::uint32_t>(now - LastProcessedTick) < WindowServiceMs) return false;
  LastProcessedTick = now;
  if (PumpedWindow && static_cast<std::uint32_t>(now - LastProgressTick) >= ProgressServiceMs) {
    LastProgressTick = now;
    PumpedWindow->ShowProgress();
  }
  QCoreApplication::processEvents();
  return true;
}

// A colour too dark to read dark text on.
bool IsDark(const QColor& colour) {
  return colour.lightness() < 128;
}

// A panel with a raised inner bevel inside its raised outer bevel.
QFrame* MakePanel(const char* name, int bevelWidth, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(bevelWidth);
  return panel;
}

QPushButton* MakeButton(const char* name, const char* caption, const QFont& font, QRect geometry,
                        QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setFont(font);
  button->setGeometry(geometry);
  button->setAutoDefault(true);  // Enter clicks the button that has the focus, as Space does
  return button;
}

// The black caption of the Arial buttons; a disabled button still shows its caption greyed. On
// the dark button face of a dark theme the theme's own caption colour stays, black would vanish.
void PaintCaptionBlack(QPushButton* button) {
  QPalette look = button->palette();
  if (IsDark(look.color(QPalette::Active, QPalette::Button))) return;
  look.setColor(QPalette::Active, QPalette::ButtonText, Qt::black);
  look.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::black);
  button->setPalette(look);
}

std::string ToEnginePath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The path as FileBox shows it: control characters escaped, so that every path keeps one line.
QString ShowablePath(const QString& path) {
  return QString::fromStdString(ShowableText(ToEnginePath(path)));
}

QString FromEnginePath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// What may be dropped on the list: an existing file whose name ends in .zip, in any letter case,
// as the file dialog shows them, or a part of a split or cut archive (name.z01, name.001), which
// stands for its set.
bool IsChoosableArchive(const QFileInfo& file) {
  if (!file.isFile()) return false;
  if (file.fileName().endsWith(".zip", Qt::CaseInsensitive)) return true;
  const std::string path = ToEnginePath(file.absoluteFilePath());
  return ArchiveSetMainPath(path) != path || file.fileName().endsWith(".001");
}

QStringList RunFileDialogModally(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

void RunModally(QDialog& dialog) {
  dialog.exec();
}

// Shows the cursor over the program while it lives, on every way out: the hourglass during a run,
// the arrow over the password dialog that the run opens.
class ShownCursor {
 public:
  explicit ShownCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
  ~ShownCursor() { QApplication::restoreOverrideCursor(); }
  ShownCursor(const ShownCursor&) = delete;
  ShownCursor& operator=(const ShownCursor&) = delete;
};

// The file name of the archive at path (the engine's bytes), as it may be shown.
QString ShowableFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return QString::fromStdString(
      ShowableText(slash == std::string::npos ? path : path.substr(slash + 1)));
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), RunFileDialog(RunFileDialogModally), RunModal(RunModally) {
  setWindowTitle(QString::fromUtf8(MainWindowCaption));
  setFont(WindowFont());
  QPalette look = palette();
  look.setColor(QPalette::Window, look.color(QPalette::Button));  // the button face
  setPalette(look);
  setAutoFillBackground(true);
  resize(ClientWidth, ClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(OuterWidth / 2, OuterHeight / 2));
  }

  Panel1 = MakePanel("Panel1", 2, this);
  Panel1->setFixedHeight(Panel1Height);
  Panel2 = MakePanel("Panel2", 2, this);
  Panel3 = MakePanel("Panel3", 1, Panel2);
  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  formLayout->addWidget(Panel1);
  formLayout->addWidget(Panel2, 1);
  auto* panel2Layout = new QVBoxLayout(Panel2);
  panel2Layout->setContentsMargins(0, 0, 0, 0);
  panel2Layout->addWidget(Panel3);

  const QFont buttonFont = ButtonFont();
  const QFont boldFont = BoldWindowFont();
  AddBtn = MakeButton("AddBtn", "&Datei wählen", buttonFont, {25, 38, 100, 20}, Panel1);
  PaintCaptionBlack(AddBtn);
  ListBtn = MakeButton("ListBtn", "&ZIP-Inhalt ", boldFont, {480, 38, 100, 20}, Panel1);
  ExtractBtn = MakeButton("ExtractBtn", "&Entpacken", boldFont, {480, 70, 100, 20}, Panel1);

  FileBox = new QListWidget(Panel1);
  FileBox->setObjectName("FileBox");
  FileBox->setGeometry(152, 28, 313, 73);
  FileBox->setSelectionMode(QAbstractItemView::SingleSelection);
  FileBox->setUniformItemSizes(true);
  FileBox->setItemDelegate(new RowDelegate(FileBoxRowHeight, 0, FileBox));
  // Paths of deep folders differ at their end: a long one loses its middle, not its file name,
  // and shows in full as the item's tooltip.
  FileBox->setTextElideMode(Qt::ElideMiddle);
  MarkFocus(*FileBox);
  FileBox->viewport()->setAcceptDrops(true);
  FileBox->viewport()->installEventFilter(this);

  DelBtn = MakeButton("DelBtn", "Datei &löschen", buttonFont, {25, 70, 100, 20}, Panel1);
  PaintCaptionBlack(DelBtn);

  // The run's progress, shown only during a run, in the room below the buttons on the left and
  // along the panel's lower edge, where it covers nothing.
  ProgressLabel = new QLabel(Panel1);
  ProgressLabel->setObjectName("ProgressLabel");
  ProgressLabel->setGeometry(25, 112, 125, 13);
  StopBtn = MakeButton("StopBtn", "Abbrechen", buttonFont, {25, 130, 100, 20}, Panel1);
  PaintCaptionBlack(StopBtn);
  ProgressBar = new ProgressStrip(ProgressSteps, Panel1);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(25, 153, 556, 7);
  ShowRunControls(false);

  ZielVerz = new QLineEdit(Panel1);
  ZielVerz->setObjectName("ZielVerz");
  ZielVerz->setGeometry(152, 128, 313, 21);

  ZielBtn = MakeButton("ZielBtn", "&Zielverz. ändern", buttonFont, {481, 130, 100, 20}, Panel1);
  PaintCaptionBlack(ZielBtn);

  Label1 = MakeLabel("zu entpackende Dateien:", {152, 13, 120, 13}, Panel1);
  Label1->setObjectName("Label1");
  TargetLabel = MakeLabel("Zielverzeichnis:", {156, 112, 73, 13}, Panel1);

  Memo1 = new LogArea(Panel3);
  Memo1->setObjectName("Memo1");
  Memo1->setFont(LogFont());
  MarkFocus(*Memo1);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* panel3Layout = new QVBoxLayout(Panel3);
  panel3Layout->setContentsMargins(0, 0, 0, 0);
  panel3Layout->addWidget(Memo1);

  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName("OpenDialog");

  setTabOrder(AddBtn, ListBtn);
  setTabOrder(ListBtn, ExtractBtn);
  setTabOrder(ExtractBtn, FileBox);
  setTabOrder(FileBox, DelBtn);
  setTabOrder(DelBtn, ZielVerz);
  setTabOrder(ZielVerz, ZielBtn);
  setTabOrder(ZielBtn, Memo1);

  // The window shrinks no further than its controls reach, with the panel's bevel around them.
  Panel1->setMinimumWidth(Panel1->childrenRect().right() + 1 + 2 * Panel1->frameWidth());

  connect(AddBtn, &QPushButton::clicked, this, &TForm1::AddBtnClick);
  connect(ListBtn, &QPushButton::clicked, this, &TForm1::ListBtnClick);
  connect(ExtractBtn, &QPushButton::clicked, this, &TForm1::ExtractBtnClick);
  connect(DelBtn, &QPushButton::clicked, this, &TForm1::DelBtnClick);
  connect(ZielBtn, &QPushButton::clicked, this, &TForm1::ZielBtnClick);
  connect(StopBtn, &QPushButton::clicked, this, &TForm1::StopBtnClick);

  EnableListButtons(false);
  PumpedLog = Memo1;
  PumpedWindow = this;
  platform::SetMessagePumpHook(&ProcessPendingEvents);
  FormCreate();
}

TForm1::~TForm1() {
  platform::SetMessagePumpHook(nullptr);
  PumpedLog = nullptr;
  PumpedWindow = nullptr;
}

void TForm1::FormCreate() {
  ZielVerz->setText(QDir::toNativeSeparators(QDir::currentPath()));
}

void TForm1::AddBtnClick() {
  OpenDialog->setWindowTitle(QString::fromUtf8("ZIP-Datei auswählen"));
  // Qt takes the pattern from the parentheses; the dialog's filter matches it in any letter
  // case, so *.ZIP shows a.zip, b.ZIP and c.Zip alike.
  OpenDialog->setNameFilter("ZIP Files (*.ZIP)");
  OpenDialog->setFilter(OpenDialog->filter() & ~QDir::CaseSensitive);
  // Existing files only, several at once. Qt's own dialog on every platform, so that the filter
  // behaves the same everywhere.
  OpenDialog->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);

  AddChosenFiles(RunFileDialog(*OpenDialog));
}

void TForm1::AddChosenFiles(const QStringList& files) {
  if (!files.isEmpty()) {
    // Each split or cut archive once, by the file that stands for its set, also where some of its
    // parts are listed already.
    std::vector<std::string> chosen;
    for (const QString& file : files) {
      chosen.push_back(ToEnginePath(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())));
    }
    std::vector<std::string> listed;
    for (int row = 0; row < FileBox->count(); ++row)
      listed.push_back(ToEnginePath(ArchivePath(FileBox->item(row))));
    for (const std::string& archive : ArchiveSetsOf(chosen, listed)) {
      const QString path = FromEnginePath(archive);
      auto* item = new QListWidgetItem(ShowablePath(path), FileBox);
      item->setToolTip(item->text());
      item->setData(ArchivePathRole, path);
    }
    FileBox->setCurrentRow(0);
    // As the system's own dialog does, confirming leaves the current directory in the folder of
    // the chosen files; a relative target then refers to it.
    QDir::setCurrent(QFileInfo(files.first()).absolutePath());
  }
  Memo1->clear();
  if (FileBox->count() > 0) EnableListButtons(true);
}

void TForm1::ListBtnClick() {
  const int index = SelectedIndex();
  if (index < 0) {
    ShowMessage(QString::fromUtf8(NoFilesSelectedMessage));
    return;
  }
  Memo1->clear();
  MemoLines log(*Memo1);
  try {
    ListArchive(ToEnginePath(ArchivePath(FileBox->item(index))), log, false);
  } catch (const std::exception& error) {
    // A time stamp that does not convert (StampConversionError), raised once the listing is
    // complete: every line stays.
    Memo1->Flush();
    ShowErrorBox(QString::fromUtf8(error.what()));
  }
  Memo1->Flush();
}

void TForm1::ExtractBtnClick() {
  if (FileBox->count() == 0) {
    ShowMessage(QString::fromUtf8(NoFilesSelectedMessage));
    return;
  }
  // ZielBtn, ZielVerz and FileBox stay usable during the run; the engine's pump serves them.
  AddBtn->setEnabled(false);
  EnableListButtons(false);
  Memo1->clear();

  MemoLines log(*Memo1);
  bool cutShort = false;  // the run stopped with archives or entries left undone
  ExtractRunSource source{
      FileBox->count(),
      [this](int i) {
        const QListWidgetItem* item = FileBox->item(i);
        return item ? ToEnginePath(ArchivePath(item)) : std::string();
      },
      [this] { return ToEnginePath(TargetDirectory()); },
      [this](int i) { FileBox->setCurrentRow(i); },  // shows which archive is being worked on
      [this, &cutShort] {
        cutShort = cutShort || StopRequested;
        return StopRequested;
      },
      this,  // asks for the passwords
      {},
      [this](const RunProgress& progress) { Progress = progress; },
  };
  source.Options.Workers = RunWorkers;
  bool finished = true;
  QString failure;
  Extracting = true;
  StopRequested = false;
  Progress = {};
  ShowProgress();
  ShowRunControls(true);
  {
    ShownCursor busy(Qt::WaitCursor);
    try {
      ExtractArchiveList(source, log);
    } catch (const std::exception& error) {
      finished = false;
      failure = QString::fromUtf8(error.what());
    }
  }
  Extracting = false;
  ShowRunControls(false);
  Memo1->Flush();
  // A run cut short, or one ended by an unexpected failure (out of memory), keeps the list, so
  // that it can be started again.
  if (finished && !cutShort) FileBox->clear();
  AddBtn->setEnabled(true);
  if (FileBox->count() > 0) EnableListButtons(true);
  if (!finished) ShowErrorBox(failure);
  if (CloseWhenStopped) {
    CloseWhenStopped = false;
    close();
  }
}

void TForm1::StopBtnClick() {
  if (Extracting) StopRequested = true;
}

void TForm1::AddArchivesFromArguments(const QStringList& arguments) {
  // A file manager also passes the ZIP-based types the desktop entry declares (.jar, .apk, .cbz):
  // those count by their contents.
  QStringList archives;
  for (const QString& argument : arguments) {
    const QFileInfo file(argument);
    if (IsChoosableArchive(file) ||
        (file.isFile() && IsZipArchive(ToEnginePath(file.absoluteFilePath())))) {
      archives << file.absoluteFilePath();
    }
  }
  if (!archives.isEmpty()) AddChosenFiles(archives);
}

void TForm1::ShowProgress() {
  const RunProgress shown = Progress;
  int steps = 0;
  if (shown.Declared > 0) {
    steps = static_cast<int>(
        std::min<std::uint64_t>(ProgressSteps, shown.Written * ProgressSteps / shown.Declared));
  } else if (shown.Entries > 0) {
    steps = static_cast<int>(shown.Entry * ProgressSteps / shown.Entries);
  }
  ProgressBar->setValue(steps);
  ProgressLabel->setText(QString::fromUtf8("Datei %1 von %2 – %3 %")
                             .arg(shown.Entry)
                             .arg(std::max(shown.Entries, shown.Entry))
                             .arg(steps / (ProgressSteps / 100)));
}

void TForm1::ShowRunControls(bool shown) {
  ProgressLabel->setVisible(shown);
  StopBtn->setVisible(shown);
  ProgressBar->setVisible(shown);
}

void TForm1::DelBtnClick() {
  const int index = SelectedIndex();
  if (index >= 0) delete FileBox->takeItem(index);
  if (FileBox->count() > 0) {
    FileBox->setCurrentRow(0);
    return;
  }
  EnableListButtons(false);
}

void TForm1::ZielBtnClick() {
  if (!Form3) return;
  RunModal(*Form3);
  // Closed with "OK" or its close box, the chooser's current directory becomes the target;
  // Escape leaves the target as it was.
  if (Form3->result() != TForm3::Cancelled) ZielVerz->setText(Form3->CurrentDirectory());
}

std::optional<Password> TForm1::Ask(const std::string& archivePath, int attempt) {
  if (Extracting && StopRequested) return std::nullopt;  // the run is ending
  PasswordDialog dialog(ShowableFileName(archivePath), attempt, this);
  {
    ShownCursor arrow(Qt::ArrowCursor);
    Asking = &dialog;
    RunModal(dialog);
    Asking = nullptr;
  }
  // Taken also when cancelled, so that whatever was typed is wiped now.
  Password password = dialog.TakePassword();
  if (dialog.result() != QDialog::Accepted) return std::nullopt;
  return password;
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (Extracting) {
    StopRequested = true;
    CloseWhenStopped = true;
    // The run waits in the dialog's loop; cancelled, the entry fails and the run stops after it.
    if (Asking) Asking->reject();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (Extracting && event->key() == Qt::Key_Escape) {
    StopBtn->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FileBox->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Nothing is added while a run goes on, as the disabled "&Datei wählen" says. The archive
      // is only read: a copy, so that a file manager offering a move never deletes it.
      const QStringList archives = AddBtn->isEnabled() && (drop->possibleActions() & Qt::CopyAction)
                                       ? DroppedArchives(drop->mimeData())
                                       : QStringList();
      if (archives.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      if (event->type() == QEvent::Drop) AddChosenFiles(archives);
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

QStringList TForm1::DroppedArchives(const QMimeData* data) {
  QStringList archives;
  if (!data) return archives;
  for (const QUrl& url : data->urls()) {
    const QFileInfo file(url.toLocalFile());
    if (url.isLocalFile() && IsChoosableArchive(file)) archives << file.absoluteFilePath();
  }
  return archives;
}

QString TForm1::ArchivePath(const QListWidgetItem* item) {
  return item->data(ArchivePathRole).toString();
}

QString TForm1::TargetDirectory() const {
  const QString typed = ZielVerz->text();
  if (typed == "~" || typed.startsWith("~/")) {
    return QDir::toNativeSeparators(QDir::homePath()) + typed.mid(1);
  }
  return typed;
}

int TForm1::SelectedIndex() const {
  const QList<QListWidgetItem*> selected = FileBox->selectedItems();
  return selected.isEmpty() ? -1 : FileBox->row(selected.first());
}

void TForm1::EnableListButtons(bool enabled) {
  DelBtn->setEnabled(enabled);
  ListBtn->setEnabled(enabled);
  ExtractBtn->setEnabled(enabled);
}

void TForm1::ShowMessage(const QString& text) {
  RunMessageBox(QMessageBox::NoIcon, text);
}

void TForm1::ShowErrorBox(const QString& message) {
  RunMessageBox(QMessageBox::Critical, message);
}

void TForm1::RunMessageBox(QMessageBox::Icon icon, const QString& text) {
  // Without a parent the box is centred on the screen. Its one button is a plain "OK": Qt's
  // standard button would carry an icon of its own.
  QMessageBox box(icon, QString::fromUtf8(ApplicationTitle), text);
  QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  RunModal(box);
}

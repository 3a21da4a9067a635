#include "app/Unit3.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>

#include "app/DirectoryList.h"
#include "app/FocusMark.h"
#include "app/Fonts.h"
#include "app/Label.h"

TForm3* Form3 = nullptr;

namespace {

// The window as designed: outer frame at (416, 182), 264 x 265 pixels. The client area is that
// less a sizeable frame of 4 pixels on each side and a title bar of 19.
constexpr int DesignedLeft = 416;
constexpr int DesignedTop = 182;
constexpr int FrameWidth = 2 * 4;        // the sizeable frame, left and right
constexpr int FrameHeight = 2 * 4 + 19;  // the frame and the title bar
constexpr int ClientWidth = 264 - FrameWidth;
constexpr int ClientHeight = 265 - FrameHeight;

const QColor Background(0xFE, 0xFC, 0xDA);  // a pale cream

// Where the palette's colour of role, a text's, is light, as under a dark theme: black in its
// place, for a text on a background that stays light.
void KeepDarkOnLight(QPalette& palette, QPalette::ColorRole role) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    if (palette.color(group, role).lightness() >= 128) palette.setColor(group, role, Qt::black);
  }
}

// The mount points that are directories, "/" first; the list of the system's volumes leaves out
// the pseudo file systems.
QStringList MountPoints() {
  QStringList points{QDir::rootPath()};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QString root = volume.rootPath();
    if (volume.isValid() && QFileInfo(root).isDir() && !points.contains(root)) points << root;
  }
  std::sort(points.begin() + 1, points.end());
  return points;
}

// True when directory is base or lies below it.
bool LiesBelow(const QString& directory, const QString& base) {
  if (directory == base) return true;
  const QString prefix = base.endsWith(QDir::separator()) ? base : base + QDir::separator();
  return directory.startsWith(prefix);
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Verzeichnis auswählen");
  // A sizeable frame with the system menu and the close box, without minimise and maximise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  QPalette look = palette();
  look.setColor(QPalette::Window, Background);
  // The texts on the cream background stay dark under a dark theme too, which would make them
  // light.
  KeepDarkOnLight(look, QPalette::WindowText);
  setPalette(look);
  setAutoFillBackground(true);
  resize(ClientWidth, ClientHeight);
  move(DesignedLeft, DesignedTop);  // it opens where it was designed, not centred

  DirectoryListBox1 = new DirectoryList(this);
  DirectoryListBox1->setObjectName("DirectoryListBox1");
  DirectoryListBox1->setGeometry(18, 60, 223, 141);
  QPalette white = DirectoryListBox1->palette();
  white.setColor(QPalette::Base, Qt::white);
  KeepDarkOnLight(white, QPalette::Text);
  DirectoryListBox1->setPalette(white);
  MarkFocus(*DirectoryListBox1);

  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(162, 208, 73, 19);

  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DriveComboBox1->setGeometry(72, 6, 139, 19);
  DriveComboBox1->addItems(MountPoints());

  Label2 = MakeLabel("&Laufwerk:", {18, 12, 47, 13}, this);
  Label2->setObjectName("Label2");
  Label2->setBuddy(DriveComboBox1);

  Label1 = MakeLabel("Verzeichnis:", {18, 42, 57, 13}, this);
  Label1->setObjectName("Label1");

  setTabOrder(DirectoryListBox1, Button1);
  setTabOrder(Button1, DriveComboBox1);
  // Made smaller, the window would cut its controls off.
  setMinimumSize(childrenRect().right() + 1, childrenRect().bottom() + 1);

  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(DriveComboBox1, &QComboBox::activated, this, &TForm3::DriveComboBox1Change);
  connect(DirectoryListBox1, &DirectoryList::DirectoryChanged, this, &TForm3::ShowMountPointOf);

  DirectoryListBox1->SetDirectory(QDir::currentPath());
}

QString TForm3::CurrentDirectory() const {
  return DirectoryListBox1->Directory();
}

void TForm3::showEvent(QShowEvent* event) {
  // Directories may have come and gone since the list was last read.
  DirectoryListBox1->ReadAgain();
  const QWidget* mainWindow = parentWidget() ? parentWidget() : this;
  if (const QScreen* screen = mainWindow->screen()) {
    // The frame's size is known once the window has been shown; until then the designed one.
    const QSize frame = frameGeometry().size() != size() ? frameGeometry().size()
                                                         : size() + QSize(FrameWidth, FrameHeight);
    move(KeptWithin(QRect(QPoint(DesignedLeft, DesignedTop), frame), screen->availableGeometry()));
  }
  QDialog::showEvent(event);
}

void TForm3::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    done(Cancelled);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm3::Button1Click() {
  DirectoryListBox1->OpenLine(DirectoryListBox1->SelectedRow());
  accept();
}

void TForm3::DriveComboBox1Change(int index) {
  // Like a drive, a mount point has a current directory of its own: the one last shown on it.
  const QString mountPoint = DriveComboBox1->itemText(index);
  const QString directory = LastDirectoryOn.value(mountPoint, mountPoint);
  if (directory != CurrentDirectory()) DirectoryListBox1->SetDirectory(directory);
}

void TForm3::ShowMountPointOf(const QString& directory) {
  // The longest mount point that holds the directory is the one it lies on.
  int best = -1;
  for (int i = 0; i < DriveComboBox1->count(); ++i) {
    const QString point = DriveComboBox1->itemText(i);
    if (LiesBelow(directory, point) &&
        (best < 0 || point.size() > DriveComboBox1->itemText(best).size())) {
      best = i;
    }
  }
  if (best < 0) return;
  DriveComboBox1->setCurrentIndex(best);
  LastDirectoryOn.insert(DriveComboBox1->itemText(best), directory);
}

QPoint KeptWithin(QRect frame, const QRect& available) {
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame.topLeft();
}
